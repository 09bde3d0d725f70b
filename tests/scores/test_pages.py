#!/usr/bin/env python3
"""The score table's pages in headless Chromium, served by quorvax-scores on a free port of
127.0.0.1 with its own SQLite file: names shown as text, "watch" links that play a game to its
recorded state, a game sent from the page at /play/ with a name and ranked, a refused name,
today's challenge, and every page's words in the browser's language (the live games' page too).

    test_pages.py --server QUORVAX_SCORES --site DIR --replay QUORVAX_REPLAY [unittest args]

Every wait polls for a state that cannot come and go unseen; every case fails on a console
error or warning the case did not cause on purpose.
"""

import argparse
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.dont_write_bytecode = True  # leave the source tree as it is
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "web"))
from scores_server import ScoresServer  # noqa: E402

ARGS = None
# from browser.py, once Chromium is known to be there
Page = wait_until = wrong_language = None

# A short recording as the page writes it: the title, the score table, play, a step right.
SHORT = ("# quorvax test\nfloor 16\nrng seed 7\nwait 200\nkey 13\nwait 400\nkey 13\n"
         "wait 1500\nkey 54\nwait 1200\nmenu end\n")


def replay(script):
    """The runner's last dump of a script."""
    done = subprocess.run([ARGS.replay, "-"], input=script + "dump\n", capture_output=True,
                          text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"quorvax-replay failed: {done.stderr}")
    return done.stdout.splitlines()[-1]


def seed_of(script):
    """The seed on a script's `rng seed` line."""
    return next(l for l in script.splitlines() if l.startswith("rng seed ")).split()[2]


def visible(page, element_id):
    """The element is there, and it and every one around it are shown."""
    return page.js("""let e = document.getElementById(arguments[0]);
                      if (!e) return false;
                      for (; e; e = e.parentElement) if (e.hidden) return false;
                      return true;""", element_id)


class TablePages(unittest.TestCase):
    def serve(self, *extra):
        server = ScoresServer(ARGS.server, extra=["--site", ARGS.site, *extra]).start()
        self.addCleanup(server.close)
        return server

    def open(self, server, path="/play/", lang="ja"):
        page = Page(ARGS.site, address=server.base + path, lang=lang).__enter__()
        self.addCleanup(page.__exit__, None, None, None)
        self.addCleanup(lambda: self.assertEqual(page.errors(), [], "the page logged"))
        return page

    @staticmethod
    def rows(server):
        with sqlite3.connect(server.database[len("sqlite:"):]) as db:
            return db.execute("SELECT id, name, score, sha256 FROM games ORDER BY id").fetchall()

    @staticmethod
    def table_rows(page, url):
        """The table page at url, once loaded: [rank, name, score, watch link] a row."""
        page.driver.get(url)
        wait_until(lambda: page.js("return !!window.quorvaxScores &&"
                                   " !document.querySelector('main').hasAttribute('aria-busy')"),
                   message="the table")
        return page.js("""return [...document.querySelectorAll('#scores tbody tr')].map((r) =>
            [r.cells[0].textContent, r.cells[1].textContent, r.cells[2].textContent,
             r.querySelector('a.watch').getAttribute('href')]);""")

    @staticmethod
    def send(page, name):
        """Types the name into the bar's form, sends, and returns what the bar says then."""
        field = page.driver.find_element("id", "table-name")
        field.clear()
        field.send_keys(name)
        before = page.js("return document.getElementById('table-text').textContent")
        sending = page.js("return quorvax.say('sending')")
        page.click("#table-go")
        return wait_until(lambda: (lambda t: t if t != before and sending not in t
                                   else None)(
            page.js("return document.getElementById('table-text').textContent")),
            message="the table's answer")

    @staticmethod
    def type_too_long(page, field_id, hint_id):
        """Types 25 syllables of two code points each into the field: 50 code points, 25
        characters as a reader and the table count them. Returns once the hint shows."""
        field = page.driver.find_element("id", field_id)
        field.clear()
        field.send_keys("कि" * 25)
        hint = wait_until(lambda: visible(page, hint_id) and
                          page.js("return document.getElementById(arguments[0]).textContent",
                                  hint_id), message="the hint")
        assert "25" in hint and "24" in hint, hint
        assert page.js("return document.getElementById(arguments[0]).validity.customError",
                       field_id), "the field is not refused"

    @staticmethod
    def play(page):
        """Return twice, from the title to play."""
        page.type_char("\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2, message="the score table")
        page.type_char("\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 1, timeout=15, message="play")

    @staticmethod
    def play_on(page):
        """Return on the score table: play."""
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2, message="the score table")
        page.type_char("\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 1, timeout=15, message="play")

    @staticmethod
    def end(page):
        """"終了" from the menu; returns once the game is frozen."""
        page.click("#menu-game")
        page.click("#item-end")
        page.wait_state(lambda s: s["ended"], message="the end")

    def wait_table_found(self, page):
        """The page at /play/ has found the table: today's challenge can be started."""
        wait_until(lambda: visible(page, "challenge"), message="the challenge button")

    def test_a_name_with_markup_shows_as_text(self):
        server = self.serve()
        _, _, day = server.json("GET", "/api/challenge")
        # The API refuses such a name: the row goes straight into the server's own table.
        names = ["<img src=x onerror=alert(1)>", "<b>bold</b> &amp; <script>alert(2)</script>"]
        with sqlite3.connect(server.database[len("sqlite:"):]) as db:
            for n, name in enumerate(names):
                added = db.execute("INSERT INTO games (name, name_key, score, stage, length_ms,"
                                   " seed, sha256, game, received, version) VALUES (?, ?, ?, 1,"
                                   " 60000, ?, ?, ?, '2026-01-02T03:04:05Z', 'test')",
                                   (name, name, 500 - n, day["seed"], "%064x" % n, "%064x" % n))
                db.execute("INSERT INTO recordings (game_id, text) VALUES (?, ?)",
                           (added.lastrowid, SHORT))
        page = self.open(server)
        for where in ("/", "/?seed=" + day["seed"]):
            with self.subTest(where):
                got = self.table_rows(page, server.base + where)
                self.assertEqual([(r[0], r[1], r[2]) for r in got],
                                 [("1", names[0], "500"), ("2", names[1], "499")])
                # No element was made of a name: each name cell holds the link to the player's
                # page, and the link one text node.
                self.assertEqual(page.js("""return [...document.querySelectorAll('td.name')]
                    .map((c) => [c.childNodes.length, c.firstChild.nodeName,
                                 c.firstChild.childNodes.length, c.firstChild.firstChild.nodeType])"""),
                                 [[1, "A", 1, 3]] * 2)
                self.assertEqual(page.js("return document.querySelectorAll("
                                         "'img, b, script:not([src])').length"), 0)

    def test_a_watch_link_plays_the_game_to_its_recorded_state(self):
        server = self.serve()
        recording = SHORT + "expect state " + replay(SHORT) + "\n"
        status, _, entry = server.json("POST", "/api/games?name=watched", recording.encode())
        self.assertEqual(status, 201, entry)
        page = self.open(server)
        rows = self.table_rows(page, server.base + "/")
        self.assertEqual([r[1] for r in rows], ["watched"])
        watch = "/play/#watch=/api/games/%d/recording" % entry["id"]
        self.assertEqual(rows[0][3], watch)
        page.driver.find_element("css selector", "a.watch").click()
        wait_until(lambda: page.js("return !!window.quorvax"), message="the page at /play/")
        wait_until(lambda: page.playback() != 0, message="the recording to start")
        # The address is taken once: it left the location, so that a reload is a fresh game.
        self.assertEqual(page.driver.current_url, server.base + "/play/")
        status = wait_until(lambda: (lambda s: s if s != 1 else None)(page.playback()),
                            timeout=30, message="the recording's end")
        self.assertEqual(status, 2, page.notice())
        self.assertIn("記録どおり", page.notice())
        # Named by the table's entry: the player's name, the entry and its score.
        self.assertIn("watched", page.notice())
        self.assertRegex(page.notice(), r"\b%d\b.*\b%d\b" % (entry["id"], entry["score"]))
        self.assertEqual(page.js("return quorvax.state()"), replay(SHORT))
        # A game that began with someone's recording is not offered as one's own.
        self.assertFalse(visible(page, "table-send"))
        # Saved with "記録を保存" and sent under another name, it is still that game: 409 with
        # the entry that holds it.
        page.js("window.__saved = null; const make = URL.createObjectURL;"
                "URL.createObjectURL = (blob) => {"
                "  blob.text().then((text) => { window.__saved = text; });"
                "  return make.call(URL, blob); };")
        page.click("#save")
        saved = wait_until(lambda: page.js("return window.__saved"), message="the saved recording")
        self.assertNotEqual(saved.count("rng seed"), 1, "the page's own set-up, then the game's")
        status, _, body = server.json("POST", "/api/games?name=copycat", saved.encode())
        self.assertEqual((status, body.get("id")), (409, entry["id"]), body)

    @staticmethod
    def say(page, key, *args):
        """The words of a key on the page in front (the game's or the table's)."""
        return page.js("return (window.quorvax || window.quorvaxScores).say(...arguments)",
                       key, *args)

    def ranked(self, server, page, entry_id):
        """What the table's page says of the entry, ranked."""
        _, _, e = server.json("GET", "/api/games/%d" % entry_id)
        return self.say(page, "ranked", e["name"], e["score"], e["stage"], e["rank"])

    @staticmethod
    def sent(page):
        """What the table page's form says once the server has answered, as [sentence,
        control, detail, open]."""
        return wait_until(lambda: (lambda m: m if m[0] and m[0] != page.js(
            "return quorvaxScores.say('replaying')") else None)(page.message("send-status")),
            timeout=60, message="the answer")

    def test_a_player_keeps_their_name_and_has_a_page_and_a_place_of_their_own(self):
        """Three games sent from the table page under a new name, the third after a reload
        without the key typed; the player's page shows them; the tables counting each player
        once show the right rows, and the rows around a player ranked 250th."""
        if not ARGS.fill:
            self.skipTest("no --fill")
        database = os.path.join(tempfile.mkdtemp(prefix="quorvax_pages_"), "table.sqlite")
        done = subprocess.run([ARGS.fill, "sqlite:" + database, "900", "600", "2026-11-02", "21", "9"],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        server = ScoresServer(ARGS.server, database="sqlite:" + database,
                              extra=["--site", ARGS.site, "--games-per-minute", "1000"]).start()
        self.addCleanup(server.close)
        page = self.open(server, lang="en-US")
        self.table_rows(page, server.base + "/")
        folder = tempfile.mkdtemp(prefix="quorvax_send_")
        files = []
        for seed in (7, 8, 9):
            script = SHORT.replace("rng seed 7", "rng seed %d" % seed)
            files.append(os.path.join(folder, "game%d.txt" % seed))
            with open(files[-1], "w") as f:
                f.write(script + "expect state " + replay(script) + "\n")

        def board(url):
            """The table page at url, once loaded: [rank, name] of each entry's row."""
            page.driver.get(url)
            wait_until(lambda: page.js("return !!window.quorvaxScores &&"
                                       " !document.querySelector('main').hasAttribute('aria-busy')"),
                       message="the table")
            return page.js("""return [...document.querySelectorAll('#scores tbody tr[data-id]')].map((r) =>
                [r.cells[0].textContent, r.cells[1].textContent]);""")

        def send(path, name=None):
            page.js("document.getElementById('send-status').textContent = '';")
            page.driver.find_element("id", "send-file").send_keys(path)
            if name is not None:
                field = page.driver.find_element("id", "send-name")
                field.clear()
                field.send_keys(name)
            page.click("#send-button")
            return self.sent(page)

        told = send(files[0], "Zoë")
        entry = self.rows(server)[-1][0]
        self.assertEqual(told[0], self.ranked(server, page, entry))
        keys = json.loads(page.js("return localStorage.getItem('quorvax-name-keys')"))
        self.assertEqual(list(keys), ["Zoë"])
        self.assertEqual(page.js("return document.getElementById('key-kept-text').textContent"),
                         self.say(page, "key-new", "Zoë"))
        self.assertEqual(send(files[1], "Zoë")[0], self.ranked(server, page, self.rows(server)[-1][0]))
        # A reload, and the name typed again: the browser sends the key it kept.
        self.table_rows(page, server.base + "/")
        self.assertEqual(send(files[2], "Zoë")[0], self.ranked(server, page, self.rows(server)[-1][0]))
        mine = [r[0] for r in self.rows(server) if r[1] == "Zoë"]
        self.assertEqual(len(mine), 3)
        # Without the key, the name is not anyone's to use.
        status, _, refused = server.json("POST", "/api/games?name=zo%C3%AB",
                                         SHORT.replace("rng seed 7", "rng seed 10"))
        self.assertEqual((status, refused["about"]), (403, "key"), refused)
        # The player's page: the three, newest first, and the best with its rank.
        page.driver.get(server.base + "/players/Zo%C3%AB")
        wait_until(lambda: page.js("return !!window.quorvaxScores &&"
                                   " !document.querySelector('main').hasAttribute('aria-busy')"),
                   message="the player's page")
        shown = page.js("return [...document.querySelectorAll('#games tbody tr')].map((r) => Number(r.dataset.id))")
        self.assertEqual(shown, sorted(mine, reverse=True))
        _, _, player = server.json("GET", "/api/players/Zo%C3%AB")
        self.assertEqual(page.js("return document.getElementById('best').textContent"),
                         self.say(page, "player-standing", player["best"]["score"], player["best"]["rank"]))
        # The tables counting each player once, with the page's own name: Zoë once in each.
        for period, title in (("all", "best-all"), ("week", "best-week")):
            with self.subTest(period):
                rows = board(server.base + "/?period=" + period)
                _, _, body = server.json("GET", "/api/scores?limit=100&period=" + period + "&name=Zo%C3%AB")
                listed = body["scores"] + body.get("around", [])
                self.assertEqual([r[1] for r in rows if r[1]], [e["name"] for e in listed])
                self.assertEqual(sum(1 for r in rows if r[1] == "Zoë"), 1)
                self.assertEqual(page.js("return document.getElementById('table-title').textContent"),
                                 self.say(page, title))
        week_text = page.js("return document.getElementById('week-resets').textContent")
        self.assertIn(body["week"]["resets"][:10], week_text)
        rows = board(server.base + "/?period=challenge")
        _, _, challenge = server.json("GET", "/api/scores?limit=100&period=challenge")
        self.assertEqual([r[1] for r in rows if r[1]], [e["name"] for e in challenge["scores"]])
        # The rows around the player ranked 250th of all time, when the address names them.
        _, _, at = server.json("GET", "/api/scores?period=all&limit=1&offset=249")
        name = at["scores"][0]["name"]
        board(server.base + "/?period=all&name=" + urllib.parse.quote(name))
        around = page.js("""return [...document.querySelectorAll('#scores tbody tr[data-around]')].map((r) =>
            [r.cells[0].textContent, r.cells[1].textContent, r.className]);""")
        self.assertEqual([a[0] for a in around], ["248", "249", "250", "251", "252"])
        self.assertEqual(around[2][1:], [name, "you"])
        link = page.js("return document.querySelector('#scores tr.you td.name a').getAttribute('href')")
        self.assertEqual(link, "/players/" + urllib.parse.quote(name, safe=""))
        # The key forgotten, the name is refused as another player's; the key carried in by
        # hand (as from another browser), it is taken again.
        self.table_rows(page, server.base + "/")
        key = json.loads(page.js("return localStorage.getItem('quorvax-name-keys')"))["Zoë"]
        page.click("#key-forget")
        self.assertEqual(json.loads(page.js("return localStorage.getItem('quorvax-name-keys')")), {})
        self.assertFalse(visible(page, "key-kept"))
        script = SHORT.replace("rng seed 7", "rng seed 11")
        files.append(os.path.join(folder, "game11.txt"))
        with open(files[-1], "w") as f:
            f.write(script + "expect state " + replay(script) + "\n")
        told = send(files[-1], "Zoë")
        self.assertEqual(told[0], self.say(page, "name-held", "Zoë"))
        self.assertIn("HTTP 403", told[2])
        page.errors()  # the 403's status line
        page.click("#key-enter summary")
        page.driver.find_element("id", "key-input").send_keys(key.upper())
        page.click("#key-use")
        self.assertEqual(json.loads(page.js("return localStorage.getItem('quorvax-name-keys')")), {"Zoë": key})
        told = send(files[-1])
        self.assertEqual(told[0], self.ranked(server, page, self.rows(server)[-1][0]))

    def test_after_watching_a_game_of_ones_own_is_offered_alone(self):
        server = self.serve()
        # Two entries: a recording that stops in play, and one that waits on the title.
        in_play = SHORT.replace("menu end\n", "")
        on_title = "# quorvax test\nfloor 16\nrng seed 7\nwait 300\n"
        ids = []
        for name, text in (("inplay", in_play), ("ontitle", on_title)):
            status, _, entry = server.json("POST", "/api/games?name=" + name,
                                           (text + "expect state " + replay(text) + "\n").encode())
            self.assertEqual(status, 201, entry)
            ids.append(entry["id"])
        page = self.open(server)
        self.wait_table_found(page)

        def watch(entry_id):
            page.js("location.hash = arguments[0]", "#watch=/api/games/%d/recording" % entry_id)
            wait_until(lambda: page.playback() == 1, message="the recording playing")
            return wait_until(lambda: (lambda s: s if s != 1 else None)(page.playback()),
                              timeout=30, message="the recording's end")

        # A game that began in the recording and goes on in the player's hands is the
        # recording's: "終了" offers nothing.
        self.assertEqual(watch(ids[0]), 2, page.notice())
        self.assertEqual(page.var("Game_mode"), 1)
        self.end(page)
        self.assertFalse(visible(page, "table"))
        # Left on the title, the player begins a game: a new one of their own, its recording
        # holding nothing of the one watched, offered once "終了" ends it, and ranked.
        self.assertEqual(watch(ids[1]), 2, page.notice())
        self.assertFalse(visible(page, "table"))
        page.type_char("\r")
        own = page.wait_script(lambda s: "rng seed 7\n" not in s and "menu start" in s,
                               "a game of the player's own")
        self.assertEqual(page.playback(), 0)
        self.assertEqual([l for l in own.splitlines() if l.startswith(("key", "menu"))],
                         ["menu start"])
        self.play_on(page)
        self.end(page)
        wait_until(lambda: visible(page, "table-send"), message="the offer")
        said = self.send(page, "Hedy")
        self.assertEqual(page.errors(), [])
        self.assertRegex(said, r"「Hedy」|“Hedy”")
        (*_, (entry_id, name, _, _)) = self.rows(server)
        self.assertEqual((name, len(self.rows(server))), ("Hedy", 3))
        _, _, sent = server.request("GET", "/api/games/%d/recording" % entry_id)
        self.assertNotIn("rng seed 7\n", sent.decode())
        self.assertEqual(sent.decode().count("rng seed "), 1)

    def test_the_table_page_sends_a_recording_file(self):
        server = self.serve()
        page = self.open(server, lang="en-US")
        self.table_rows(page, server.base + "/")
        folder = tempfile.mkdtemp(prefix="quorvax_send_")
        recording = SHORT + "expect state " + replay(SHORT) + "\n"
        path = os.path.join(folder, "game.txt")
        with open(path, "w") as f:
            f.write(recording)
        status_text = "return document.getElementById('send-status').textContent"

        def send(name):
            page.js("document.getElementById('send-status').textContent = '';")
            page.driver.find_element("id", "send-file").send_keys(path)
            field = page.driver.find_element("id", "send-name")
            field.clear()
            field.send_keys(name)
            page.click("#send-button")
            return self.sent(page)

        # A refused name: said so, the server's reason behind it, and nothing stored.
        said, _, why, _ = send("<b>x</b>")
        self.assertEqual(said, self.say(page, "name-refused"))
        self.assertIn("HTTP 400: a name holds letters", why)
        self.assertNotIn("<b>", page.js(status_text))
        self.assertEqual(self.rows(server), [])
        logged = page.errors()  # the refusal's own status line, and nothing else
        self.assertEqual(len(logged), 1, logged)
        self.assertIn("400", logged[0]["message"])
        # A good one: ranked, and the table shows it.
        told = send("Ann")
        (entry_id, _, _, _), = self.rows(server)
        self.assertEqual(told, [self.ranked(server, page, entry_id), "", "", False])
        wait_until(lambda: page.js("return [...document.querySelectorAll('#scores td.name')]"
                                   ".map((td) => td.textContent).join(',')") == "Ann",
                   message="the new row")
        self.assertEqual([r[1] for r in self.rows(server)], ["Ann"])
        # The same file again: already there, said so.
        told = send("Bob")
        self.assertEqual(told[0], self.say(page, "already", entry_id))
        page.errors()  # the 409's status line
        self.assertEqual([r[1] for r in self.rows(server)], ["Ann"])

    def test_a_name_is_counted_as_the_table_counts_it(self):
        """The table page's form counts a name in characters as a reader sees them, as the
        table does: over 24 it says so and sends nothing; 24 Indic syllables (48 code points)
        go whole."""
        server = self.serve()
        page = self.open(server)
        self.table_rows(page, server.base + "/")
        folder = tempfile.mkdtemp(prefix="quorvax_send_")
        path = os.path.join(folder, "game.txt")
        with open(path, "w") as f:
            f.write(SHORT)
        page.driver.find_element("id", "send-file").send_keys(path)
        self.type_too_long(page, "send-name", "send-name-hint")
        page.click("#send-button")
        field = page.driver.find_element("id", "send-name")
        field.clear()
        name = "कि" * 24
        field.send_keys(name)
        wait_until(lambda: not visible(page, "send-name-hint"), message="the hint gone")
        self.assertEqual(page.js("return document.getElementById('send-name').value"), name)
        page.click("#send-button")
        told = self.sent(page)
        (entry_id, kept_name, _, _), = self.rows(server)
        self.assertEqual(told, [self.ranked(server, page, entry_id), "", "", False])
        self.assertEqual(kept_name, name)
        self.assertEqual(page.errors(), [])  # the long name was never sent: no 400 logged

    def test_a_finished_game_is_sent_with_a_name_and_ranked(self):
        server = self.serve()
        page = self.open(server)
        self.wait_table_found(page)
        self.assertFalse(visible(page, "table"))
        self.play(page)
        # No name kept: not a live game, the bar says why, and nothing is offered yet.
        self.assertEqual(page.js("return document.getElementById('table-text').firstChild"
                                 ".textContent"), self.say(page, "live-no-name"))
        self.assertFalse(visible(page, "table-send"))
        # Left alone the ship is hit three times or the formation lands: GAME OVER, and two
        # seconds later the title, where the game is offered.
        # The banner and the form read in one turn of the page: no offer while GAME OVER shows.
        over, offered = wait_until(lambda: (lambda got: got if got[0] else None)(page.js(
            """return [JSON.parse(quorvax.state()).timers.Timer1.Enabled,
                       !document.getElementById('table-send').hidden];""")),
            timeout=90, message="GAME OVER")
        self.assertFalse(offered)
        wait_until(lambda: visible(page, "table-send"), timeout=10, message="the offer")
        state = page.state()
        self.assertEqual((state["vars"]["Game_mode"], state["objects"]["Title"]["Visible"]),
                         (0, True))
        played = page.script()
        seed = seed_of(played)
        send = lambda name: self.send(page, name)  # noqa: E731

        # A refused name: the server's reason as text, nothing stored, the form there again.
        said = send("<b>Ada</b>")
        self.assertIn("a name holds letters, digits, spaces and -_.' only", said)
        self.assertEqual(page.js("return document.querySelectorAll('#table b').length"), 0)
        self.assertEqual(self.rows(server), [])
        self.assertEqual(server.json("GET", "/api/scores")[2]["total"], 0)
        self.assertTrue(visible(page, "table-send"))
        logged = page.errors()  # the refusal's own status line, and nothing else
        self.assertEqual(len(logged), 1, logged)
        self.assertIn("/api/games?name=%3Cb%3EAda%3C%2Fb%3E", logged[0]["message"])
        self.assertIn("400", logged[0]["message"])
        # Taking the game to send started a new one at the title, so that a later game sent
        # holds only itself.
        script = page.script()
        self.assertNotIn(f"rng seed {seed}\n", script)
        self.assertEqual([l for l in script.splitlines() if l.startswith(("key", "menu"))], [])
        # Sent again with a good name: ranked, and in the table.
        said = send("Ada Lovelace")
        self.assertRegex(said, r"「Ada Lovelace」のスコア [0-9]+ \(ステージ [0-9]+\) は 1 位です")
        self.assertFalse(visible(page, "table-send"))
        self.assertEqual(page.js("return document.activeElement.id"), "field")
        (entry_id, name, score, _), = self.rows(server)
        self.assertEqual(name, "Ada Lovelace")
        status, _, entry = server.json("GET", "/api/games/%d" % entry_id)
        self.assertEqual((entry["seed"], entry["rank"]), (seed, 1))
        self.assertGreater(entry["length_ms"], 20000)
        # The game played, whole; the name typed went to the form, never to the game.
        status, _, sent = server.request("GET", entry["recording"])
        sent, played = sent.decode().splitlines(), played.splitlines()
        while played[-1].startswith("wait "):  # the last wait goes on growing
            played.pop()
        self.assertEqual(sent[:len(played)], played)
        self.assertEqual([l for l in sent[len(played):]
                          if not l.startswith(("wait ", "expect ", "# "))], [])
        rows = self.table_rows(page, server.base + "/")
        self.assertEqual([r[:3] for r in rows], [["1", "Ada Lovelace", str(score)]])

    def test_a_game_frozen_by_end_is_offered_once_it_began(self):
        server = self.serve()
        page = self.open(server)
        self.wait_table_found(page)
        # "終了" on the title: no game began, nothing is offered.
        self.end(page)
        self.assertFalse(visible(page, "table"))
        # A new game begun, then "終了": offered, sent and ranked; the game stays frozen, its
        # recording whole, and nothing more is offered.
        page.click("#again")
        page.wait_state(lambda s: not s["ended"], message="a new game")
        self.play(page)
        self.end(page)
        wait_until(lambda: visible(page, "table-send"), message="the offer")
        frozen = page.js("return [quorvax.script(), quorvax.state()]")
        # A name of 25 characters as the table counts them (Indic syllables of two code points
        # each): the bar says so and sends nothing; had it sent, the 400 would be logged.
        self.type_too_long(page, "table-name", "table-hint")
        page.click("#table-go")
        said = self.send(page, "Grace")
        self.assertEqual(page.errors(), [])
        self.assertRegex(said, r"「Grace」のスコア [0-9]+ \(ステージ 1\) は 1 位です")
        self.assertEqual(page.js("return [quorvax.script(), quorvax.state()]"), frozen)
        self.assertFalse(visible(page, "table-send"))
        (entry_id, name, _, _), = self.rows(server)
        status, _, sent = server.request("GET", "/api/games/%d/recording" % entry_id)
        self.assertIn(f"rng seed {seed_of(frozen[0])}\n", sent.decode())
        self.assertIn("\nmenu end\n", sent.decode())
        # Closed, the bar stays closed while the game is frozen.
        page.click("#table-close")
        page.type_char("x")  # to "もう一度はじめる": the frozen game takes no key
        page.wait_state(lambda s: s["ended"])
        self.assertFalse(visible(page, "table"))
        self.assertEqual(len(self.rows(server)), 1)

    def test_todays_challenge_starts_a_game_with_the_days_seed(self):
        server = self.serve()
        page = self.open(server)
        self.wait_table_found(page)
        days = {server.json("GET", "/api/challenge")[2]["seed"]}
        page.type_char("\r")  # a game begun: the challenge starts a new one from the title
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2, message="the score table")
        page.click("#challenge")
        script = page.wait_script(lambda s: "\nkey 13\n" not in s, "a new game")
        days.add(server.json("GET", "/api/challenge")[2]["seed"])  # the day may have turned
        self.assertIn(next(l for l in script.splitlines() if l.startswith("rng seed ")),
                      {f"rng seed {d}" for d in days})
        self.assertEqual(page.var("Game_mode"), 0)
        self.assertEqual(page.js("return document.activeElement.id"), "field")
        # The runner, given the page's script, reaches the page's state: the seed is the game's.
        page.type_char("\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2, message="the score table")
        script, state = page.js("return [quorvax.script(), quorvax.state()]")
        self.assertEqual(replay(script), state)
        # A seed past 2^53 (the table's is a string so that none is lost), as the page would
        # get it: both 32-bit halves reach the game whole.
        for seed in ("18446744073709551557", "4294967296", "9007199254740993"):
            with self.subTest(seed=seed):
                page.js("""const seed = arguments[0];
                    window.fetch = async () => new Response(
                        JSON.stringify({date: '2026-12-13', seed, scores: ''}),
                        {headers: {'Content-Type': 'application/json'}});""", seed)
                page.click("#challenge")
                script = page.wait_script(lambda s: seed_of(s) == seed, f"rng seed {seed}")
                self.assertEqual(replay(script), page.js("return quorvax.state()"))

    def assertWhole(self, lang, message, names=()):
        """A message as [sentence, control, detail, open] is whole in lang, and so is its
        control; the detail waits behind it."""
        said, control, _, opened = message
        self.assertEqual(wrong_language(said, lang, names), "")
        if control:
            self.assertEqual(wrong_language(control, lang), "")
            self.assertFalse(opened)

    def test_the_tables_pages_speak_the_browsers_language(self):
        """The table's page, its live games' page and the game's page at /play/, for a
        Japanese browser and any other: every text of the page, and every answer of the table
        as one sentence in that language, the server's reason behind its "details" control."""
        server = self.serve("--games-per-minute", "1000", "--live-abandon", "3600")
        again = SHORT.replace("rng seed 7", "rng seed 8")
        for text, name in ((SHORT, "Ada"), (again, "Bea")):
            status, _, body = server.json("POST", "/api/games?name=" + name, text.encode())
            self.assertEqual(status, 201, body)
        # Bea's game was played live and kept the mark (as far as the table's page knows).
        with sqlite3.connect(server.database[len("sqlite:"):]) as db:
            db.execute("UPDATE games SET live_id = 99, live_mark = 1 WHERE name = 'Bea'")
        # "Ada" is nobody's, so that a look-alike is refused as one; "Bea" is her player's.
        done = subprocess.run([ARGS.server, "release", "--database", server.database, "Ada"],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        # Two games being played: Eve's keeps the live mark, Fay's runs ahead of the clock.
        playing = {}
        for name in ("Eve", "Fay"):
            status, _, body = server.json("POST", "/api/live?name=" + name)
            self.assertEqual(status, 201, body)
            playing[name] = body
        status, _, data = server.request(
            "POST", playing["Fay"]["lines"], json.dumps({"from": 0, "lines": [], "now": 600000}),
            {"Authorization": "Bearer " + playing["Fay"]["key"]})
        self.assertEqual((status, json.loads(data)["broke"]), (200, "ahead"), data)
        folder = tempfile.mkdtemp(prefix="quorvax_words_")
        path = os.path.join(folder, "game.txt")
        with open(path, "w") as f:
            f.write(SHORT.replace("rng seed 7", "rng seed 9"))
        names = ("Ada", "Bea", "Cleo", "Eve", "Fay", "QUORVAX", "<b>x</b>")

        def forget_cleo():  # each language sends Cleo's games anew
            with sqlite3.connect(server.database[len("sqlite:"):]) as db:
                db.execute("DELETE FROM recordings WHERE game_id IN"
                           " (SELECT id FROM games WHERE name = 'Cleo')")
                db.execute("DELETE FROM games WHERE name = 'Cleo'")
                db.execute("DELETE FROM names WHERE name = 'Cleo'")
        for lang, want in (("ja", "ja"), ("en-US", "en"), ("de", "en")):
            with self.subTest(lang=lang):
                forget_cleo()
                page = self.open(server, lang=lang)
                self.table_rows(page, server.base + "/")
                # The status line's "loading" gives way to the table: its words by their key.
                texts = page.js("""return [document.title, quorvaxScores.say('loading'),
                    ...[...document.querySelectorAll('[data-say]:not(#status)')]
                      .map((e) => e.textContent),
                    ...[...document.querySelectorAll('a.watch')].map((e) => e.textContent)];""")
                self.assertGreater(len(texts), 20)
                for text in texts:
                    self.assertEqual(wrong_language(text, want), "")
                self.assertEqual(page.js("return document.documentElement.lang"), want)
                # A table that cannot be read, an empty one, the title of one seed's.
                self.table_rows(page, server.base + "/?seed=x")
                message = page.message("status")
                self.assertEqual(message[0], self.say(page, "load-failed"))
                self.assertIn("seed is a whole number", message[2])
                self.assertWhole(want, message)
                page.errors()  # the 400's status line
                self.table_rows(page, server.base + "/?seed=1")
                self.assertEqual(page.message("status")[0], self.say(page, "no-games"))
                self.assertEqual(wrong_language(page.js(
                    "return document.getElementById('table-title').textContent"), want), "")
                # The games played live only: their title, and each one's mark in words.
                self.table_rows(page, server.base + "/?live=1")
                self.assertEqual(page.js("return document.getElementById('table-title').textContent"),
                                 self.say(page, "best-live"))
                marks = page.js("""return [...document.querySelectorAll('#scores td.name')]
                    .map((c) => [c.textContent, c.dataset.mark, c.title])""")
                self.assertEqual(marks, [["Bea", self.say(page, "live-mark"),
                                          self.say(page, "live-mark-about")]])
                for text in marks[0][1:]:
                    self.assertEqual(wrong_language(text, want), "")
                # The form's answers: a refused name, a name like one in the table, ranked,
                # and the same game again.
                page.driver.find_element("id", "send-file").send_keys(path)
                for name, key, args in (("<b>x</b>", "name-refused", ()),
                                        ("ADA", "name-taken", ("Ada",)),
                                        ("BEA", "name-held", ("Bea",)),
                                        ("Cleo", "ranked", None),
                                        ("Cleo", "already", None)):
                    with self.subTest(name=name, key=key):
                        page.js("document.getElementById('send-status').textContent = '';")
                        field = page.driver.find_element("id", "send-name")
                        field.clear()
                        field.send_keys(name)
                        page.click("#send-button")
                        message = self.sent(page)
                        cleo = [r[0] for r in self.rows(server) if r[1] == "Cleo"]
                        if key == "ranked":
                            self.assertEqual(message[0], self.ranked(server, page, cleo[0]))
                        else:
                            self.assertEqual(message[0], self.say(page, key, *(args or cleo)))
                            self.assertIn("HTTP 4", message[2])
                        self.assertWhole(want, message, names)
                        page.errors()  # a refusal's status line
                forget_cleo()
                # The live games' page: its words, a game that keeps the mark, one that lost it
                # (the rule broken in a sentence, the table's account behind "details"), the
                # count; and the sentences it keeps for a list empty or out of reach.
                page.driver.get(server.base + "/live/")
                wait_until(lambda: page.js("return document.querySelectorAll("
                                           "'#live-games tbody tr').length") == 2,
                           message="the games being played")
                texts = page.js("""return [document.title,
                    ...[...document.querySelectorAll('[data-say]:not(#live-status)')]
                      .map((e) => e.textContent)];""")
                self.assertGreater(len(texts), 12)
                for text in texts:
                    self.assertEqual(wrong_language(text, want), "")
                self.assertEqual(page.js("return document.documentElement.lang"), want)
                self.assertEqual(page.message("live-status"),
                                 [self.say(page, "live-count", 2), "", "", False])
                self.assertWhole(want, page.message("live-status"))

                def mark_of(name):
                    return page.message(page.driver.find_element(
                        "css selector", 'tr[data-id="%d"] td.live' % playing[name]["id"]))
                self.assertEqual(mark_of("Eve"), [self.say(page, "live-mark"), "", "", False])
                # Each game watched in the browser edition, newest first.
                self.assertEqual(page.js("return [...document.querySelectorAll("
                                         "'#live-games a.watch')].map((a) => a.getAttribute('href'))"),
                                 ["/play/#live=%d" % playing[n]["id"] for n in ("Fay", "Eve")])
                lost = mark_of("Fay")
                self.assertEqual(lost[:2], [self.say(page, "broke-ahead"), self.say(page, "details")])
                self.assertRegex(lost[2], r"^ahead: .*ran ahead")
                self.assertWhole(want, lost)
                for key, args in (("live-none", ()), ("live-count", (1,)), ("broke-seed", ()),
                                  ("broke-late", ()), ("broke-other", ()), ("reconnecting", ()),
                                  ("list-refused", ())):
                    self.assertEqual(wrong_language(self.say(page, key, *args), want), "", key)
                # The game's page at /play/: a game frozen by "終了" is offered, a name too
                # long is said so, a refused and a look-alike name, and a game ranked. The
                # name the form sent (Cleo, whose key the browser keeps) is forgotten first:
                # else the game from the title is a live one under it, and is not offered.
                page.js("localStorage.removeItem('quorvax-name')")
                page.driver.get(server.base + "/play/")
                self.wait_table_found(page)
                texts = page.js("""return [
                    ...[...document.querySelectorAll('[data-say]')].map((e) => e.textContent),
                    document.getElementById('challenge').title];""")
                for text in texts:
                    self.assertEqual(wrong_language(text, want), "")
                self.play(page)
                self.end(page)
                wait_until(lambda: visible(page, "table-send"), message="the offer")
                self.assertEqual(page.message("table-text"),
                                 [self.say(page, "offer-ended"), "", "", False])
                self.type_too_long(page, "table-name", "table-hint")
                self.assertEqual(wrong_language(page.js(
                    "return document.getElementById('table-hint').textContent"), want), "")
                for name, key, args in (("<b>x</b>", "name-refused", ()),
                                        ("ADA", "name-taken", ("Ada",))):
                    with self.subTest(name=name, key=key):
                        self.send(page, name)
                        message = page.message("table-text")
                        self.assertEqual(message[0], self.say(page, key, *args))
                        self.assertIn("HTTP 4", message[2])
                        self.assertWhole(want, message, names)
                        page.errors()
                self.send(page, "Cleo")
                (cleo, _, score, _), = [r for r in self.rows(server) if r[1] == "Cleo"]
                _, _, entry = server.json("GET", "/api/games/%d" % cleo)
                message = page.message("table-text")
                self.assertEqual(message, [self.say(page, "sent", "Cleo", score, entry["stage"],
                                                    entry["rank"]), "", "", False])
                self.assertWhole(want, message, names)
                best = wait_until(lambda: visible(page, "best") and page.js(
                    "return document.getElementById('best').textContent"), message="the best")
                self.assertEqual(best, self.say(page, "best", "Cleo", score, entry["rank"]))
                self.assertEqual(wrong_language(best, want, names), "")
                self.assertEqual(page.errors(), [])

    def test_the_game_and_the_table_link_each_other_and_the_game_shows_the_best(self):
        """/play/ links the table and the table links /play/; the game's page shows the best
        game in the table of the name the player last sent a game under, in any spelling the
        table takes as that name, and shows it again on the next visit."""
        server = self.serve()
        again = SHORT.replace("rng seed 7", "rng seed 8")
        for text, name in ((SHORT, "Ada"), (again, "Bob")):
            status, _, body = server.json("POST", "/api/games?name=" + name, text.encode())
            self.assertEqual(status, 201, body)
        # Ada's best is a game sent before, above Bob's and below another of Bob's.
        with sqlite3.connect(server.database[len("sqlite:"):]) as db:
            for name, score, n in (("Ada", 700, 1), ("Bob", 900, 2)):
                key, = db.execute("SELECT name_key FROM games WHERE name = ?", (name,)).fetchone()
                db.execute("INSERT INTO games (name, name_key, score, stage, length_ms, seed,"
                           " sha256, game, received, version) VALUES (?, ?, ?, 3, 60000, '7', ?,"
                           " ?, '2026-01-02T03:04:05Z', 'test')",
                           (name, key, score, "%064x" % n, "%064x" % n))
        # The page is Ada's player's, who sent those games elsewhere: the keeper releases the
        # name, and the page's game claims it again.
        done = subprocess.run([ARGS.server, "release", "--database", server.database, "Ada"],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        page = self.open(server)
        self.wait_table_found(page)
        self.assertTrue(visible(page, "table-link"))
        self.assertFalse(visible(page, "best"), "a best before any game was sent")
        # A game sent under "ada": the table knows the name as "Ada".
        self.play(page)
        self.end(page)
        wait_until(lambda: visible(page, "table-send"), message="the offer")
        self.send(page, "ADA")  # too like "Ada": refused, and nothing is kept
        page.errors()
        self.assertFalse(visible(page, "best"))
        self.send(page, "Ada")
        want = self.say(page, "best", "Ada", 700, 2)
        wait_until(lambda: visible(page, "best") and page.js(
            "return document.getElementById('best').textContent") == want, message="the best")
        # The next visit shows it; a game begun from the title is a live one under the name,
        # in the table once it ends, and an ordinary game over (today's challenge) is offered
        # under the name again.
        page.load(server.base + "/play/")
        wait_until(lambda: visible(page, "best") and page.js(
            "return document.getElementById('best').textContent") == want, message="the best")
        self.play(page)
        self.assertEqual(page.js("return document.getElementById('table-text').firstChild"
                                 ".textContent"), self.say(page, "live-playing", "Ada"))
        self.end(page)
        wait_until(lambda: page.js("return quorvax.live().ended"), timeout=30,
                   message="the live game in the table")
        self.assertFalse(visible(page, "table-send"))
        self.wait_table_found(page)
        page.click("#challenge")
        page.wait_state(lambda s: not s["ended"], message="the challenge")
        self.play(page)
        self.end(page)
        wait_until(lambda: visible(page, "table-send"), message="the offer")
        self.assertEqual(page.js("return document.getElementById('table-name').value"), "Ada")
        # To the table and back.
        page.click("#table-link")
        wait_until(lambda: page.driver.current_url == server.base + "/" and page.js(
            "return !!window.quorvaxScores && "
            "!document.querySelector('main').hasAttribute('aria-busy')"), message="the table")
        self.assertIn("Ada", [r[1] for r in page.js(
            "return [...document.querySelectorAll('#scores tbody tr')].map((r) =>"
            " [...r.cells].map((c) => c.textContent))")])
        self.assertTrue(visible(page, "play"))
        page.click("#play")
        wait_until(lambda: page.driver.current_url == server.base + "/play/" and page.js(
            "return !!window.quorvax"), message="the game")
        self.wait_table_found(page)
        self.assertEqual(page.errors(), [])

    def test_elsewhere_the_page_shows_nothing_of_the_table(self):
        """Served by a plain server or opened from disk, the page neither asks for the table
        nor shows its controls."""
        for how in ({}, {"from_disk": True}):
            with self.subTest(**how):
                page = Page(ARGS.site, **how).__enter__()
                self.addCleanup(page.__exit__, None, None, None)
                page.type_char("\r")
                page.wait_state(lambda s: s["vars"]["Game_mode"] == 2)
                self.assertFalse(visible(page, "challenge"))
                self.assertFalse(visible(page, "table"))
                self.assertFalse(visible(page, "table-links"))
                self.assertEqual(page.js("return performance.getEntriesByType('resource')"
                                         ".filter((e) => e.name.includes('/api/')).length"), 0)
                self.assertEqual(page.errors(), [])


def main():
    global ARGS, Page, wait_until, wrong_language
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--server", required=True)
    parser.add_argument("--site", required=True)
    parser.add_argument("--replay", required=True)
    parser.add_argument("--fill", help="quorvax-fill-table, for the players' tables")
    ARGS, rest = parser.parse_known_args()
    for tool in ("QUORVAX_CHROMIUM", "QUORVAX_CHROMEDRIVER"):
        path = os.environ.get(tool, "/usr/bin/" + tool[len("QUORVAX_"):].lower())
        if not os.access(path, os.X_OK):
            print(f"SKIP: {path} is missing (scripts/setup.sh test installs it)")
            return 77
    if not os.path.exists(os.path.join(ARGS.site, "index.html")):
        print(f"FAIL: no web build in {ARGS.site} (make web builds it; make test does)")
        return 1
    import browser
    Page, wait_until = browser.Page, browser.wait_until
    wrong_language = browser.wrong_language
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
