#!/usr/bin/env python3
"""Live games from the page: the game's page at /play/, served by quorvax-scores on a free port
of 127.0.0.1 with its own SQLite file, played in headless Chromium. A game begun from the
title is a live one; the table follows it line by line and ranks it with the live mark; a
network cut mid-game, or the table killed and restarted, costs nothing; a page with no name,
or whose table is full or does not answer, plays an ordinary game and says why.

    test_live_page.py --server QUORVAX_SCORES --site DIR --replay QUORVAX_REPLAY [unittest args]

The live mark is about the wall clock, so the games are played in real time, a few seconds
each: every wait polls the page or the table for a state, with a generous bound.
"""

import argparse
import hashlib
import json
import os
import signal
import sqlite3
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # leave the source tree as it is
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "scores"))
from scores_server import ScoresServer  # noqa: E402

ARGS = None
# from browser.py, once Chromium is known to be there
Page = wait_until = wrong_language = None


def replay(script):
    """The runner's last dump of a script."""
    done = subprocess.run([ARGS.replay, "-"], input=script + "dump\n", capture_output=True,
                          text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"quorvax-replay failed: {done.stderr}")
    return done.stdout.splitlines()[-1]


def visible(page, element_id):
    return page.js("""let e = document.getElementById(arguments[0]);
                      if (!e) return false;
                      for (; e; e = e.parentElement) if (e.hidden) return false;
                      return true;""", element_id)


class LivePage(unittest.TestCase):
    def serve(self, *extra):
        server = ScoresServer(ARGS.server, extra=["--site", ARGS.site, *extra]).start()
        self.addCleanup(server.close)
        return server

    def open(self, server, name=None, lang="ja"):
        """The game's page at /play/, once it has found the table; name kept as the one the
        player last sent a game under."""
        page = Page(ARGS.site, address=server.base + "/play/", lang=lang).__enter__()
        self.addCleanup(page.__exit__, None, None, None)
        self.addCleanup(lambda: self.assertEqual(page.errors(), [], "the page logged"))
        wait_until(lambda: visible(page, "challenge"), message="the table found")
        if name is not None:
            page.js("localStorage.setItem('quorvax-name', arguments[0])", name)
        return page

    @staticmethod
    def bar(page):
        """[sentence, detail] the table's bar shows, or None while it is hidden."""
        if page.js("return document.getElementById('table').hidden"):
            return None
        sentence, _, detail, _ = page.message("table-text")
        return [sentence, detail]

    def wait_bar(self, page, sentence, timeout=15):
        """Waits for the bar to say the sentence, whole in the page's language."""
        said = wait_until(lambda: (lambda b: b if b and b[0] == sentence else None)(
            self.bar(page)), timeout=timeout, message=f"the bar saying {sentence!r}")
        self.assertEqual(wrong_language(said[0], page.lang, names=("Ayu", "Kai")), "", said)
        return said

    def drain(self, page, about):
        """The console's lines since the last look: each a failed request to the table's
        address about (the cut, the refusal caused on purpose), nothing else."""
        for entry in page.errors():
            self.assertIn(about, entry["message"], entry)

    @staticmethod
    def say(page, key, *args):
        return page.js("return quorvax.say(...arguments)", key, *args)

    @staticmethod
    def rows(server, statement, *args):
        with sqlite3.connect(server.database[len("sqlite:"):], timeout=60) as db:
            return db.execute(statement, args).fetchall()

    def begin_live(self, page, name):
        """Return on the title: a live game, then Return on its score table: play. Returns
        the live game's id."""
        page.type_char("\r")
        self.wait_bar(page, self.say(page, "live-playing", name))
        live = page.js("return quorvax.live()")
        self.assertIsNotNone(live)
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2, message="the score table")
        page.type_char("\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 1, timeout=15, message="play")
        return live["id"]

    @staticmethod
    def play_for(page, ms):
        """Moves and fires for ms of the page's clock."""
        since = page.now()
        for i, key in enumerate("4 6 4 6" * 10):
            if page.now() >= since + ms:
                break
            page.type_char(key)
            page.wait_for_page_time(since, (i + 1) * 150)
        page.wait_for_page_time(since, ms)

    def end_and_check(self, server, page, game_id, name):
        """"終了", then: the table ranked the game with the live mark and the bar says so;
        the lines the table holds are the page's recording to its "終了", and the runner's
        state after them is the page's."""
        page.click("#menu-game")
        page.click("#item-end")
        page.wait_state(lambda s: s["ended"], message="the end")
        stored, _ = self.ranked(server, page, game_id, name)
        script, state = page.js("return [quorvax.script(), quorvax.state()]")
        lines = script.splitlines()
        end = lines.index("menu end") + 1
        self.assertEqual(stored, lines[:end], "the table's lines are the page's recording")
        self.assertEqual(replay("\n".join(stored) + "\n"), state)
        return stored

    def ranked(self, server, page, game_id, name):
        """Once the table ranked the game: with the live mark, the bar saying so, and the
        page's game no longer sent. Returns the lines the table holds and the entry."""
        entry_id = wait_until(lambda: (lambda r: r[0][0] if r and r[0][0] else None)(
            self.rows(server, "SELECT entry_id FROM live_games WHERE id = ?", game_id)),
            timeout=30, message="the game ranked")
        _, _, entry = server.json("GET", f"/api/games/{entry_id}")
        self.assertEqual(entry["live"], {"id": game_id, "mark": True}, entry)
        self.assertEqual(entry["name"], name)
        self.wait_bar(page, self.say(page, "live-ranked", name, entry["score"], entry["stage"],
                                     entry["rank"], entry["live_rank"]))
        self.assertEqual(page.js("return quorvax.live()")["ended"], True)
        return [text for (text,) in self.rows(
            server, "SELECT text FROM live_lines WHERE game_id = ? ORDER BY idx",
            game_id)], entry

    # ----------------------------------------------------------------------------------

    def test_a_live_game_is_ranked_with_the_mark_and_the_table_holds_the_pages_lines(self):
        server = self.serve()
        page = self.open(server, name="Ayu")
        game_id = self.begin_live(page, "Ayu")
        # The table drew the seed the page plays.
        (seed,), = self.rows(server, "SELECT seed FROM live_games WHERE id = ?", game_id)
        self.assertIn(f"rng seed {seed}", page.script().splitlines()[:3])
        self.play_for(page, 2500)
        # The table follows the game as it goes: a batch at least every second, heartbeats
        # telling the game's time when there is no new line.
        _, _, live = server.json("GET", f"/api/live/{game_id}")
        self.assertEqual((live["name"], live["live_mark"], live["ended"]), ("Ayu", True, None))
        self.assertGreater(live["lines"], 3)
        since = page.now()
        length = live["length_ms"]
        wait_until(lambda: server.json("GET", f"/api/live/{game_id}")[2]["length_ms"]
                   >= length + 1000, timeout=15, message="the game's time told on")
        self.assertLess(page.now() - since, 5000)
        # A hidden tab pauses the game; the pause is told with the batches, not counted late.
        page.hide()
        hidden = page.now()
        page.wait_for_page_time(hidden, 2000)
        page.show()
        self.play_for(page, 1000)
        self.end_and_check(server, page, game_id, "Ayu")
        (count, hidden_ms), = self.rows(server, "SELECT hidden_count, hidden_ms FROM live_games"
                                                " WHERE id = ?", game_id)
        self.assertEqual(count, 1)
        self.assertGreaterEqual(hidden_ms, 2000)
        # A game over is no offer to send: the table has it already.
        self.assertFalse(visible(page, "table-send"))
        # The next game from the title is a live one of its own.
        page.click("#again")
        page.wait_state(lambda s: not s["ended"], message="a new game")
        next_id = self.begin_live(page, "Ayu")
        self.assertNotEqual(next_id, game_id)

    def test_a_live_game_left_alone_ends_at_its_game_over_with_no_key_after_it(self):
        """The page writes the time gone by into its lines: the table sees the GAME OVER of a
        game whose player pressed nothing, and ranks it, while the page still shows it."""
        server = self.serve()
        page = self.open(server, name="Ayu")
        game_id = self.begin_live(page, "Ayu")
        over = page.wait_state(lambda s: s["timers"]["Timer1"]["Enabled"], timeout=120,
                               message="GAME OVER")
        stored, entry = self.ranked(server, page, game_id, "Ayu")
        (ended,), = self.rows(server, "SELECT ended FROM live_games WHERE id = ?", game_id)
        self.assertEqual(ended, "game_over")
        self.assertEqual(str(entry["score"]), over["objects"]["Lbl_score"]["Caption"])
        lines = page.script().splitlines()
        self.assertEqual(stored, lines[:len(stored)], "the table's lines are the page's")
        self.assertEqual([l for l in lines if l.startswith(("key", "menu"))],
                         ["key 13", "key 13"], "no key after the two that began the game")
        # The last line the table took is the wait that brought the GAME OVER: before it the
        # runner's game is in play, after it past its end.
        self.assertTrue(stored[-1].startswith("wait "), stored[-1])
        before = json.loads(replay("\n".join(stored[:-1]) + "\n"))
        after = json.loads(replay("\n".join(stored) + "\n"))
        self.assertEqual((before["vars"]["Game_mode"], before["timers"]["Timer1"]["Enabled"]),
                         (1, False))
        self.assertTrue(after["timers"]["Timer1"]["Enabled"] or after["vars"]["Game_mode"] == 0)

    def test_a_network_cut_mid_game_keeps_the_mark_and_loses_nothing(self):
        # At the table's own settings: a line made as the cut begins reaches the table after
        # the cut and up to a batch's second more, within its allowance for late lines.
        server = self.serve()
        page = self.open(server, name="Ayu", lang="en")
        game_id = self.begin_live(page, "Ayu")
        self.play_for(page, 1500)
        page.cdp("Network.enable")
        page.cdp("Network.emulateNetworkConditions", offline=True, latency=0,
                 downloadThroughput=-1, uploadThroughput=-1)
        cut = page.now()
        # A batch already on its way may still reach the table, but no line made after the
        # cut began can.
        made_before = len(page.script().splitlines())
        self.play_for(page, 2000)
        self.wait_bar(page, self.say(page, "live-behind"))
        page.wait_for_page_time(cut, 5000)
        # Nothing came through the cut; the page made lines all along.
        during = self.rows(server, "SELECT lines FROM live_games WHERE id = ?", game_id)[0][0]
        self.assertLessEqual(during, made_before)
        made = len(page.script().splitlines())
        self.assertGreater(made, made_before)
        page.cdp("Network.emulateNetworkConditions", offline=False, latency=0,
                 downloadThroughput=-1, uploadThroughput=-1)
        self.wait_bar(page, self.say(page, "live-playing", "Ayu"))
        self.drain(page, f"/api/live/{game_id}/lines")
        wait_until(lambda: self.rows(server, "SELECT lines FROM live_games WHERE id = ?",
                                     game_id)[0][0] >= made, timeout=15,
                   message="the lines made in the cut sent")
        self.play_for(page, 1000)
        self.end_and_check(server, page, game_id, "Ayu")
        (broke, hidden), = self.rows(server, "SELECT broke, hidden_count FROM live_games"
                                             " WHERE id = ?", game_id)
        self.assertEqual((broke, hidden), ("", 0))

    def test_a_table_killed_mid_game_and_restarted_loses_nothing(self):
        # The table is away from the kill to the restart: its allowance for late lines is set
        # above that and a batch's second, so that the mark tells only of the page's part.
        late = ("--live-late", "10000")
        server = self.serve(*late)
        page = self.open(server, name="Ayu")
        game_id = self.begin_live(page, "Ayu")
        self.play_for(page, 1500)
        server.process.send_signal(signal.SIGKILL)
        server.process.wait(60)
        self.play_for(page, 1000)
        self.wait_bar(page, self.say(page, "live-behind"))
        made = len(page.script().splitlines())
        # Restarted on the same address, the page's origin: the game goes on where the
        # table's acknowledged lines end, and the page sends the rest.
        again = ScoresServer(ARGS.server, database=server.database,
                             extra=["--site", ARGS.site, *late],
                             listen=f"127.0.0.1:{server.port}").start()
        self.addCleanup(again.close)
        self.wait_bar(page, self.say(page, "live-playing", "Ayu"))
        self.drain(page, f"/api/live/{game_id}/lines")
        wait_until(lambda: self.rows(again, "SELECT lines FROM live_games WHERE id = ?",
                                     game_id)[0][0] >= made, timeout=15,
                   message="the lines made while the table was away sent")
        self.play_for(page, 1000)
        self.end_and_check(again, page, game_id, "Ayu")

    def test_with_no_live_game_to_be_had_the_game_is_ordinary_and_the_bar_says_why(self):
        """Each in English and in Japanese: no name kept; the table full (503); the table
        not answering at all. The game begins all the same, and its end is offered to the
        table as any ordinary game's."""
        for lang in ("en", "ja"):
            with self.subTest(lang=lang):
                server = self.serve("--live-games", "1")
                page = self.open(server, lang=lang)
                cases = [("no name", None, "live-no-name", False),
                         ("full", "Ayu", "live-busy", True),
                         ("no answer", "Ayu", "live-unreachable", True)]
                status, _, taken = server.json("POST", "/api/live?name=Someone")
                self.assertEqual(status, 201, taken)
                for case, name, key, detail in cases:
                    with self.subTest(case=case):
                        if name is not None:
                            page.js("localStorage.setItem('quorvax-name', arguments[0])", name)
                        if case == "no answer":
                            server.process.send_signal(signal.SIGSTOP)
                            self.addCleanup(server.process.send_signal, signal.SIGCONT)
                        page.type_char("\r")
                        sentence = self.say(page, key)
                        said = self.wait_bar(page, sentence, timeout=30)
                        self.assertEqual(bool(said[1]), detail, said)
                        self.assertIsNone(page.js("return quorvax.live()"))
                        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2,
                                        message="the score table")
                        if case == "no answer":
                            server.process.send_signal(signal.SIGCONT)
                        self.drain(page, "/api/live")
                        # An ordinary game's end is offered to the table as before.
                        page.click("#menu-game")
                        page.click("#item-end")
                        page.wait_state(lambda s: s["ended"], message="the end")
                        self.wait_bar(page, self.say(page, "offer-ended"))
                        self.assertTrue(visible(page, "table-send"))
                        page.click("#again")
                        page.wait_state(lambda s: not s["ended"], message="a new game")
                # The table drew no seed for the page.
                self.assertEqual(self.rows(server, "SELECT COUNT(*) FROM live_games"), [(1,)])

    # --- A name's key, kept by the page -----------------------------------------------------

    def keys(self, page):
        """The names' keys the browser keeps (the table's own page reads the same)."""
        return json.loads(page.js("return localStorage.getItem('quorvax-name-keys') ?? '{}'"))

    def key_line(self, page):
        """The sentence of the bar's key line, or None while it is hidden."""
        if not visible(page, "table-key"):
            return None
        return page.js("return document.getElementById('table-key-text').textContent")

    def end_ordinary(self, page):
        """"終了" on an ordinary game that began: the bar offers it under the kept name."""
        page.click("#menu-game")
        page.click("#item-end")
        page.wait_state(lambda s: s["ended"], message="the end")
        self.wait_bar(page, self.say(page, "offer-ended"))
        self.assertTrue(visible(page, "table-send"))

    def wait_sent(self, server, page, count, name, challenge=False):
        """Once the table holds count games: the newest is name's and the bar ranks it."""
        entry_id = wait_until(lambda: (lambda r: r[0][0] if r[0][1] == count else None)(
            self.rows(server, "SELECT MAX(id), COUNT(*) FROM games")), timeout=30,
            message=f"{count} games in the table")
        _, _, entry = server.json("GET", f"/api/games/{entry_id}")
        self.assertEqual(entry["name"], name)
        if challenge:
            said = self.say(page, "sent-challenge", name, entry["score"], entry["stage"],
                            entry["rank"], entry["seed_rank"])
        else:
            said = self.say(page, "sent", name, entry["score"], entry["stage"], entry["rank"])
        self.wait_bar(page, said)
        return entry

    def test_a_name_claimed_from_the_page_is_kept_and_its_games_go_with_its_key(self):
        """The first game sent under a name claims it: the page keeps its key (the one whose
        hash the table holds), says so once and shows it on asking. After a reload a live
        game and an ordinary one go under the name with no key typed, and the table's own
        page knows the key too."""
        server = self.serve()
        page = self.open(server, lang="en")
        page.type_char("\r")
        self.wait_bar(page, self.say(page, "live-no-name"))
        self.assertFalse(visible(page, "key-button"))
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2, message="the score table")
        page.type_char("\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 1, timeout=15, message="play")
        self.end_ordinary(page)
        page.driver.find_element("id", "table-name").send_keys("Kai")
        page.click("#table-go")
        self.wait_sent(server, page, 1, "Kai")
        (hashed,), = self.rows(server, "SELECT key_hash FROM names WHERE name = 'Kai'")
        keys = self.keys(page)
        self.assertEqual(list(keys), ["Kai"])
        self.assertEqual(hashlib.sha256(keys["Kai"].encode()).hexdigest(), hashed)
        self.assertEqual(page.js("return localStorage.getItem('quorvax-name')"), "Kai")
        # Told once, the key behind its button, to take to another browser or the window.
        said = self.key_line(page)
        self.assertEqual(said, self.say(page, "key-new", "Kai"))
        self.assertEqual(wrong_language(said, "en", names=("Kai",)), "")
        self.assertFalse(visible(page, "key-text"))
        page.click("#key-show")
        self.assertTrue(visible(page, "key-text"))
        self.assertEqual(page.js("return document.getElementById('key-text').textContent"),
                         keys["Kai"])
        self.assertTrue(visible(page, "key-button"))
        # A reload: the next game from the title is live under the name, its key sent.
        page.load(server.base + "/play/")
        wait_until(lambda: visible(page, "challenge"), message="the table found")
        self.assertTrue(visible(page, "key-button"))
        game_id = self.begin_live(page, "Kai")
        self.assertIsNone(self.key_line(page), "a key told again")
        self.play_for(page, 1000)
        self.end_and_check(server, page, game_id, "Kai")
        # An ordinary game (today's challenge), sent under the name the form holds already.
        page.click("#challenge")
        page.wait_state(lambda s: not s["ended"], message="the challenge")
        page.type_char("\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2, message="the score table")
        page.type_char("\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 1, timeout=15, message="play")
        self.end_ordinary(page)
        self.assertEqual(page.js("return document.getElementById('table-name').value"), "Kai")
        # Typed as a look-alike (a Cyrillic К), the name goes without the key kept for "Kai":
        # the bar says to send the game as "Kai", and asks for no key.
        field = page.driver.find_element("id", "table-name")
        field.clear()
        field.send_keys("\u041aai")
        page.click("#table-go")
        said = self.wait_bar(page, self.say(page, "name-taken", "Kai"))
        self.assertIn("HTTP 403", said[1])
        self.assertIsNone(self.key_line(page))
        self.drain(page, "/api/games?name=%D0%9Aai")
        field.clear()
        field.send_keys("Kai")
        page.click("#table-go")
        self.wait_sent(server, page, 3, "Kai", challenge=True)
        self.assertIsNone(self.key_line(page))
        self.assertEqual(self.rows(server, "SELECT name, key_hash FROM names"), [("Kai", hashed)])
        self.assertEqual(self.keys(page), keys)
        # The table's own page keeps the same key for the name.
        page.driver.get(server.base + "/")
        wait_until(lambda: visible(page, "key-kept"), message="the table page's key")
        self.assertEqual(page.js("return document.getElementById('key-kept-text').textContent"),
                         page.js("return quorvaxScores.say('key-kept', 'Kai')"))

    def test_without_its_key_a_name_is_refused_until_the_key_is_pasted(self):
        """A page that keeps the name but not its key: the live game is refused and the game
        is an ordinary one, whose send is refused too, the form kept; the key pasted (checked
        first) sends it. Forgotten, the next live game is refused again; a wrong key is said
        as such; pasted, the next game is live."""
        server = self.serve()
        status, _, claimed = server.json("POST", "/api/live?name=Kai")
        self.assertEqual(status, 201, claimed)
        key = claimed["player_key"]
        page = self.open(server, name="Kai")

        def refused_live(sentence):
            page.type_char("\r")
            said = self.wait_bar(page, sentence)
            self.assertIn("HTTP 403", said[1])
            self.assertIsNone(page.js("return quorvax.live()"))
            self.assertTrue(visible(page, "key-enter"))
            self.drain(page, "/api/live?name=Kai")
            page.wait_state(lambda s: s["vars"]["Game_mode"] == 2, message="the score table")

        def paste(text):
            field = page.driver.find_element("id", "key-input")
            field.clear()
            field.send_keys(text)
            page.click("#key-use")

        refused_live(self.say(page, "live-name-held", "Kai", "Kai"))
        page.type_char("\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 1, timeout=15, message="play")
        self.end_ordinary(page)
        self.assertEqual(page.js("return document.getElementById('table-name').value"), "Kai")
        page.click("#table-go")
        said = self.wait_bar(page, self.say(page, "name-held", "Kai"))
        self.assertIn("HTTP 403", said[1])
        self.drain(page, "/api/games?name=Kai")
        self.assertTrue(visible(page, "table-send"), "the form to try another name")
        self.assertTrue(visible(page, "key-enter"))
        self.assertEqual(self.rows(server, "SELECT COUNT(*) FROM games"), [(0,)])
        # Not a key: said so, nothing kept, nothing sent.
        for wrong in ("abc", key[:-1] + "g", key + "0"):
            with self.subTest(wrong=wrong):
                paste(wrong)
                self.assertTrue(page.js(
                    "return document.getElementById('key-input').validity.customError"))
                self.assertEqual(self.keys(page), {})
        # The key (as typed from paper, in capitals) kept, and the game sent with it.
        paste(key.upper())
        self.wait_sent(server, page, 1, "Kai")
        self.assertEqual(self.keys(page), {"Kai": key})
        self.assertFalse(visible(page, "table-send"))
        page.click("#again")
        page.wait_state(lambda s: not s["ended"], message="a new game")
        live_id = self.begin_live(page, "Kai")
        # Forgotten from under the field: the next game is refused.
        page.click("#key-button")
        self.assertEqual(self.key_line(page), self.say(page, "key-kept", "Kai"))
        page.click("#key-forget")
        self.assertEqual(self.key_line(page), self.say(page, "key-forgotten", "Kai"))
        self.assertEqual(self.keys(page), {})
        self.assertFalse(visible(page, "key-button"))
        self.end_and_check(server, page, live_id, "Kai")
        page.click("#again")
        page.wait_state(lambda s: not s["ended"], message="a new game")
        refused_live(self.say(page, "live-name-held", "Kai", "Kai"))
        # A key kept that is not the name's: said as such.
        page.click("#menu-game")
        page.click("#item-end")
        page.wait_state(lambda s: s["ended"], message="the end")
        page.js("localStorage.setItem('quorvax-name-keys', JSON.stringify({Kai: arguments[0]}))",
                "0" * 64)
        page.click("#again")
        page.wait_state(lambda s: not s["ended"], message="a new game")
        refused_live(self.say(page, "live-name-key-wrong", "Kai", "Kai"))
        # The key pasted: kept, and the next game is live.
        paste(key)
        self.wait_bar(page, self.say(page, "key-taken", "Kai"))
        self.assertEqual(self.keys(page), {"Kai": key})
        page.click("#menu-game")
        page.click("#item-end")
        page.wait_state(lambda s: s["ended"], message="the end")
        page.click("#again")
        page.wait_state(lambda s: not s["ended"], message="a new game")
        self.assertNotEqual(self.begin_live(page, "Kai"), live_id)
        self.assertEqual(self.rows(server, "SELECT COUNT(*) FROM names"), [(1,)])


def main():
    global ARGS, Page, wait_until, wrong_language
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--server", required=True)
    parser.add_argument("--site", required=True)
    parser.add_argument("--replay", required=True)
    ARGS, rest = parser.parse_known_args()
    if not os.path.exists(os.path.join(ARGS.site, "index.html")):
        print(f"SKIP: no web build in {ARGS.site} (make web builds it)")
        return 77
    for tool in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        if not os.access(tool, os.X_OK):
            print(f"SKIP: {tool} is missing (scripts/setup.sh installs it)")
            return 77
    from browser import Page as page_class, wait_until as wait, wrong_language as wrong
    Page, wait_until, wrong_language = page_class, wait, wrong
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        return 77
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
