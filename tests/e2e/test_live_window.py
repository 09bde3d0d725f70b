#!/usr/bin/env python3
"""End to end: the built quorvax with --table in its own Xvfb, played with real X keys
against a real quorvax-scores on 127.0.0.1 with an SQLite file; the program's own end once the
table has taken the last lines.

    test_live_window.py --game PATH --scores PATH [unittest args]

Every wait polls the game's output or the table with a bound."""

import argparse
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # leave the source tree as it is
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "scores"))
from scores_server import ScoresServer  # noqa: E402
from xharness import Game, XServer, wait_until  # noqa: E402
from test_window import tree  # noqa: E402

GAME = SCORES = None


class LiveWindow(unittest.TestCase):
    def setUp(self):
        self.x = XServer()
        self.addCleanup(self.x.stop)
        self.table = ScoresServer(SCORES, extra=["--live-delay", "0"]).start()
        self.addCleanup(self.table.close)

    def said(self, game, text, timeout=30):
        """Waits until the game has written a line holding text; returns that line."""
        def probe():
            for line in game.output().splitlines():
                if text in line:
                    return line
            if game.proc.poll() is not None:
                raise AssertionError(f"quorvax ended:\n{game.output()}")
            return None
        return wait_until(f"quorvax to say {text!r}", probe, timeout, 0.05)

    def live(self, game_id):
        status, _, body = self.table.json("GET", "/api/live/%d" % game_id)
        self.assertEqual(status, 200, body)
        return body

    def test_a_live_game_played_with_keys_is_ranked_and_closing_the_window_ends_after_it(self):
        # Its own home and XDG folders, to see that a live game writes no file either.
        root = tempfile.mkdtemp(prefix="quorvax-e2e-")
        self.addCleanup(shutil.rmtree, root, True)
        env = dict(self.x.env)
        for var in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                    "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"):
            env[var] = os.path.join(root, var.lower())
            os.mkdir(env[var], 0o700)
        cwd = os.path.join(root, "cwd")
        os.mkdir(cwd)
        before = tree(root)
        game = Game(self.x, GAME, env=env, cwd=cwd,
                    args=["--table", self.table.base, "--name", "Xe"])
        self.addCleanup(game.stop)
        self.said(game, "each game started asks the table")
        game.key("Return")
        line = self.said(game, "the table drew this game's seed")
        game_id = int(line.split("Live game ", 1)[1].split(":", 1)[0])
        game.key("Return")
        # Stage 1 is played for a moment, the table following.
        wait_until("the table to follow the game", lambda: self.live(game_id)["length_ms"] > 0, 30, 0.1)
        game.key("4", "space", "6", "6", "space")
        wait_until("a second of play", lambda: self.live(game_id)["length_ms"] > 1500, 30, 0.1)
        # Closing the window ends the game as "終了" does; the program ends once the table has
        # ranked it, and says how.
        self.x.xlib.close_window(int(game.window))
        self.assertEqual(game.wait_exit(30), 0, game.output())
        self.assertIn("Live game %d ended (ended by 終了)" % game_id, game.output())
        self.assertIn("rank 1, 1 among live games, with the live mark.", game.output())
        end = self.live(game_id)["end"]
        self.assertEqual((end["ended"], end["rank"], end["live_mark"]), ("quit", 1, True), end)
        status, _, body = self.table.request("GET", "/api/live/%d/events" % game_id)
        lines = [l[len("data: "):] for l in body.decode().split("\n") if l.startswith("data: ")]
        self.assertIn("key 13", lines)
        self.assertIn("menu end", lines)
        # "Xe" was nobody's: this game claimed it. Its key is shown in the window alone, never
        # written to the output (nor is the game's own key).
        self.assertIn('The name "Xe" is yours at the table now', game.output())
        self.assertNotRegex(game.output(), "[0-9a-fA-F]{64}")
        self.assertEqual(tree(root), before)


def main():
    global GAME, SCORES
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--scores", required=True)
    args, rest = parser.parse_known_args()
    GAME, SCORES = args.game, args.scores
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
