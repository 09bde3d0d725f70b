#!/usr/bin/env python3
"""A live game watched in the browser edition (/play/#live=ID) in headless Chromium, served by
quorvax-scores on 127.0.0.1 with its own SQLite file, while a scripted player sends a real
recording's lines in real time (test_live.py's Player): the watcher's frames are the runner's
shots of the player's recording at the same virtual time, and it ends in the player's state,
saying how the game ended and its rank; a connection cut mid-game resumes with every line once;
a watcher that joins a game of ten minutes is at the present within a second.

    test_watch_page.py --server QUORVAX_SCORES --site DIR --replay QUORVAX_REPLAY
                       --maker QUORVAX_MAKE_RECORDING [unittest args]

Every wait polls for a state that cannot come and go unseen, within a bound.
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True  # leave the source tree as it is
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "web"))
import test_live  # noqa: E402
from scores_server import ScoresServer  # noqa: E402
from test_live import Player, Watcher, make_recording, request  # noqa: E402

ARGS = None
# from browser.py, once Chromium is known to be there
Page = wait_until = read_png = wrong_language = None
DELAY_MS = 300  # the table's delay for watchers in these tests


def runner(script, shot=False):
    """The runner's state at the end of a script (parsed), and with shot its frame there (rows
    of (r, g, b))."""
    with tempfile.TemporaryDirectory() as shots:
        done = subprocess.run([ARGS.replay] + (["--shots", shots] if shot else []) + ["-"],
                              input=script + "dump\n" + ("shot field\n" if shot else ""),
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise AssertionError(f"quorvax-replay failed: {done.stderr}")
        state = json.loads(done.stdout.splitlines()[-1])
        if not shot:
            return state, None
        with open(os.path.join(shots, "field.png"), "rb") as f:
            return state, read_png(f.read())[2]


def inputs(text):
    """The keys and menu commands of a script, each with its virtual time."""
    t, found = 0, []
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("wait "):
            t += int(line.split()[1])
        elif line.startswith(("key ", "menu ")):
            found.append((t, line))
    return found


class Relay:
    """A TCP relay on 127.0.0.1 in front of the server whose connections can be cut, as a
    network drops them; it keeps the head of every request that went through."""

    def __init__(self, port):
        self.port_to = port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.base = "http://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.open, self.heads = [], []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.port_to))
            with self.lock:
                self.open += [client, server]
            threading.Thread(target=self.pipe, args=(client, server, True), daemon=True).start()
            threading.Thread(target=self.pipe, args=(server, client, False), daemon=True).start()

    def pipe(self, source, sink, asks):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if asks:
                    with self.lock:
                        self.heads.append(data.decode("latin-1"))
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        source.close()  # each pipe closes the socket it read; the other pipe, its own

    def cut(self):
        with self.lock:
            cut, self.open = self.open, []
        for s in cut:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.listener.close()
        self.cut()


class WatchPage(unittest.TestCase):
    def serve(self):
        server = ScoresServer(ARGS.server, extra=["--site", ARGS.site, "--games-per-minute", "1000",
                                                  "--live-delay", str(DELAY_MS)]).start()
        self.addCleanup(server.close)
        return server

    def start(self, server, name):
        status, game = request(server.base, "POST", "/api/live?name=" + name)
        self.assertEqual(status, 201, game)
        game["name"] = name
        game["answered"] = time.monotonic()
        return game

    def open(self, base, lang="ja"):
        """The game's page, loaded; a game to watch is set with watch()."""
        page = Page(ARGS.site, address="%s/play/" % base, lang=lang).__enter__()
        self.addCleanup(page.__exit__, None, None, None)
        self.addCleanup(lambda: self.assertEqual(page.errors(), [], "the page logged"))
        return page

    def watch(self, page, game):
        """#live=ID set on the page, as a link from the live list sets it."""
        page.js("location.hash = arguments[0]", "#live=%d" % game["id"])
        wait_until(lambda: self.live(page)["state"] == "watching", message="the stream open")
        # Whose game, live, how far behind: in the page's language alone, once the name is known.
        line = wait_until(lambda: [l for l in page.notice_lines() if game["name"] in l[0]],
                          message="the player named")[0][0]
        self.assertEqual(wrong_language(line, page.lang, (game["name"],)), "")

    @staticmethod
    def live(page):
        return page.js("return quorvax.watching()")

    def play(self, server, game, text, every=0.1):
        """The player, in a thread: what its clock says is due (the time the watcher took to
        open at once), then each line as its time comes."""
        player = Player(server.base, game, text)
        player.result = None

        def run():
            player.result = player.play(every=every)
        thread = threading.Thread(target=run)
        thread.start()
        self.addCleanup(thread.join, 60)
        return player, thread

    def assertAsThePlayer(self, page, text, at_least):
        """The frame, script and state read in one turn are the runner's at the page's own
        virtual time, which is at least at_least, and the page's inputs so far are the
        player's, each at its millisecond."""
        wait_until(lambda: self.live(page)["now"] >= at_least, timeout=30,
                   message="the watcher at %d ms" % at_least)
        rows, script, state = page.canvas_pixels()
        had, played = inputs(script), inputs(text)
        self.assertEqual(had, played[:len(had)], "the watcher's inputs are not the player's")
        self.assertTrue(all(t >= state["t"] for t, _ in played[len(had):]),
                        "an input of the player's before the watcher's time is missing")
        expected, shot = runner(script, shot=True)
        self.assertEqual(state, expected, "not the runner's state at %d ms" % state["t"])
        self.assertTrue(rows == shot, "not the runner's frame at %d ms" % state["t"])
        return state["t"]

    def assertEndedAsThePlayer(self, page, player, text, end, lang):
        # The end told, the watcher plays on to the last line at the clock's pace.
        wait_until(lambda: self.live(page)["state"] == "ended" and page.playback() != 1,
                   timeout=30, message="the end")
        final, _ = runner("\n".join(player.lines[:player.acked]) + "\n")
        self.assertEqual(page.state(), final, "the watcher did not end in the player's state")
        self.assertEqual(self.live(page)["lines"], player.acked)
        self.assertEqual(inputs(page.script()), inputs("\n".join(player.lines[:player.acked])))
        # How it ended and where it ranks, in the page's language alone.
        how = {"quit": "watch-quit", "game_over": "watch-over"}[end["ended"]]
        said = page.js("""const q = quorvax, title = q.say('watch-of', arguments[0]);
            return [q.say(arguments[5], title, arguments[1], arguments[2]),
                    arguments[4] === null ? q.say('watch-ranked', arguments[3])
                                          : q.say('watch-ranked-mark', arguments[3], arguments[4])];""",
                       end["name"], end["score"], end["stage"], end["rank"], end["live_rank"], how)
        self.assertEqual(end["rank"], 1)
        line = page.notice_lines()[0]
        self.assertEqual(line[0], ("" if lang == "ja" else " ").join(said))
        self.assertEqual(wrong_language(line[0], lang, (end["name"],)), "")

    def test_a_watcher_sees_the_players_frames_and_ends_in_the_players_state(self):
        server = self.serve()
        page = self.open(server.base)
        game = self.start(server, "Ada")
        text, _ = make_recording(int(game["seed"]), minutes="0.15")
        self.watch(page, game)
        self.assertIn("Ada", page.notice())
        player, thread = self.play(server, game, text)
        moments = [self.assertAsThePlayer(page, text.decode(), 2000)]
        # The watcher's keys and its menu's "ゲームスタート" do not steer the game it watches.
        for ch in "6 \r4":
            page.type_char(ch)
        self.assertTrue(page.js("return document.getElementById('item-start').disabled"))
        for at in (4000, 6000):
            moments.append(self.assertAsThePlayer(page, text.decode(), at))
        thread.join(60)
        self.assertIn(player.result["ended"], ("quit", "game_over"))
        self.assertEqual(moments, sorted(moments))
        self.assertEndedAsThePlayer(page, player, text, player.result["end"], "ja")

    def test_a_watcher_whose_connection_is_cut_resumes_with_every_line_once(self):
        server = self.serve()
        relay = Relay(server.port)
        self.addCleanup(relay.close)
        page = self.open(relay.base, lang="en")
        game = self.start(server, "Bo")
        text, _ = make_recording(int(game["seed"]), player=2, minutes="0.15")
        self.watch(page, game)
        player, thread = self.play(server, game, text)
        wait_until(lambda: self.live(page)["lines"] >= len(player.lines) // 3, timeout=30,
                   message="a third of the lines watched")
        had = self.live(page)["lines"]
        relay.cut()
        # The stream is asked for again, from the line after the last one had.
        stream = "GET /api/live/%d/events" % game["id"]

        def resumed():
            with relay.lock:
                asked = [h for h in relay.heads if h.startswith(stream)]
            return len(asked) >= 2 and asked[-1]
        head = wait_until(resumed, timeout=30, message="the stream asked for again")
        last = int(head.lower().split("last-event-id:", 1)[1].split("\r\n", 1)[0])
        self.assertGreaterEqual(last + 1, had)
        self.assertAsThePlayer(page, text.decode(), 0)
        thread.join(60)
        self.assertIn(player.result["ended"], ("quit", "game_over"))
        self.assertEndedAsThePlayer(page, player, text, player.result["end"], "en")

    def test_a_watcher_joining_ten_minutes_of_play_is_at_the_present_within_a_second(self):
        server = self.serve()
        game = self.start(server, "Cy")
        text, _ = make_recording(int(game["seed"]), minutes="0.1")
        # Ten minutes on the title screen, a key every 100 ms, then the game begins: sent all at
        # once, so the game loses the live mark (ahead of the clock), which matters not here.
        lines = [line for line in text.decode().splitlines() if line.strip()]
        setup = next(i for i, line in enumerate(lines) if line.startswith("rng seed")) + 1
        began = [i for i, line in enumerate(lines) if line.startswith("key")][4]
        lines = lines[:setup] + ["wait 100", "key 52"] * 6000 + lines[setup:began]
        player = Player(server.base, game, ("\n".join(lines) + "\n").encode())
        told = player.times[-1]
        self.assertGreater(told, 600000)
        for first in range(0, len(lines), 4000):
            status, answer = player.send(first, min(first + 4000, len(lines)))
            self.assertEqual(status, 200, answer)
        self.assertEqual((answer["acked"], answer["ended"], answer["length_ms"]),
                         (len(lines), None, told))
        # Once a watcher of the table's own is told that time, the page opens.
        stream = Watcher(server.base, game["events"])
        self.addCleanup(stream.close)
        while (event := stream.next())[1:] != ("time", str(told)):
            self.assertIsNotNone(event, "the stream ended")
        page = self.open(server.base)
        page.js("location.hash = arguments[0]", "#live=%d" % game["id"])
        took = wait_until(lambda: page.js(
            """const l = quorvax.watching();
               return l.now === arguments[0] &&
                 performance.now() - performance.getEntriesByName('quorvax-live-open')[0].startTime;""",
            told), timeout=30, every=0.01, message="the watcher at the present")
        self.assertLess(took, 1000)
        self.assertEqual(self.live(page)["lines"], len(lines))
        expected, _ = runner("\n".join(lines) + "\n")
        self.assertEqual(page.state(), expected)
        print("ten minutes of play brought to the present in %.0f ms" % took)


def main():
    global ARGS, Page, wait_until, read_png, wrong_language
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--server", required=True)
    parser.add_argument("--site", required=True)
    parser.add_argument("--replay", required=True)
    parser.add_argument("--maker", required=True)
    ARGS, rest = parser.parse_known_args()
    test_live.ARGS = ARGS  # its recordings come from the same maker
    for tool in ("QUORVAX_CHROMIUM", "QUORVAX_CHROMEDRIVER"):
        path = os.environ.get(tool, "/usr/bin/" + tool[len("QUORVAX_"):].lower())
        if not os.access(path, os.X_OK):
            print(f"SKIP: {path} is missing (scripts/setup.sh test installs it)")
            return 77
    if not os.path.exists(os.path.join(ARGS.site, "index.html")):
        print(f"FAIL: no web build in {ARGS.site} (make web builds it; make test does)")
        return 1
    import browser
    Page, wait_until, read_png = browser.Page, browser.wait_until, browser.read_png
    wrong_language = browser.wrong_language
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
