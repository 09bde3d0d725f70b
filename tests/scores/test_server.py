"""The score table over real HTTP on 127.0.0.1, with a real SQLite file or a real PostgreSQL
database (--database postgresql, inside pg_virtualenv): games from the window and the page
ranked by their replay, every refusal with its status and the table unchanged, the rate
limit, slow clients, SIGTERM and a restart."""

import argparse
import json
import os
import socket
import subprocess
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scores_server import Database, ScoresServer, kept  # noqa: E402

ARGS = None
# The longest recording the table takes: 12 hours of the densest input (verify.h).
MAX_RECORDING_BYTES = 98312897


def make_recording(origin, seed, player, minutes, idle=False):
    """A recording as the window or the page writes it, and what its player saw."""
    folder = os.environ.get("TMPDIR", "/tmp")
    path = os.path.join(folder, "quorvax_rec_%d_%s_%d_%d_%d.txt" % (os.getpid(), origin, seed, player, minutes))
    command = [ARGS.maker, origin, str(seed), str(player), str(minutes), path]
    if idle:
        command.append("one-hit-then-idle")
    seen = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)
    with open(path, "rb") as f:
        text = f.read()
    os.remove(path)
    return text, seen


def name_query(name):
    return "/api/games?name=" + urllib.parse.quote(name)


class Server(unittest.TestCase):
    def start(self, *extra, database=None):
        database = database or Database(ARGS.database)
        server = ScoresServer(ARGS.server, database=database.url, extra=extra).start()
        server.db = database
        self.addCleanup(server.close)
        return server

    def table(self, server):
        status, _, body = server.json("GET", "/api/scores?limit=100")
        self.assertEqual(status, 200)
        return body

    def rows(self, server):
        return server.db.query("SELECT id, name, score, sha256 FROM games ORDER BY id")

    def test_window_and_page_recordings_are_ranked_with_the_score_of_their_replay(self):
        server = self.start()
        window, window_seen = make_recording("window", 21, 4, 6)
        page, page_seen = make_recording("page", 22, 6, 6)
        two_games, two_seen = make_recording("window", 23, 5, 40, idle=True)
        self.assertGreater(window_seen["score"], 0)
        self.assertEqual(two_seen["games"], 2)
        answers = {}
        for name, text, seen, seed in (("Window Ada", window, window_seen, 21),
                                       ("ページ", page, page_seen, 22),
                                       ("two games", two_games, two_seen, 23)):
            status, headers, body = server.json("POST", name_query(name), text)
            self.assertEqual(status, 201, body)
            self.assertEqual(body["name"], name)
            self.assertEqual(body["score"], seen["score"])
            self.assertEqual(body["stage"], seen["stage"])
            self.assertEqual(body["length_ms"], seen["length_ms"])
            self.assertEqual(body["seed"], str(seed))
            self.assertEqual(headers["Location"], "/api/games/%d" % body["id"])
            answers[name] = body
        # Best first, ties by the earlier entry; each rank as the answer gave it at the end.
        table = self.table(server)
        expected = sorted(answers.values(), key=lambda e: (-e["score"], e["id"]))
        self.assertEqual([e["id"] for e in table["scores"]], [e["id"] for e in expected])
        self.assertEqual([e["rank"] for e in table["scores"]], [1, 2, 3])
        self.assertEqual(table["total"], 3)
        # One seed's table, one game, and its recording byte for byte.
        status, _, one_seed = server.json("GET", "/api/scores?seed=22")
        self.assertEqual([e["name"] for e in one_seed["scores"]], ["ページ"])
        entry = answers["ページ"]
        status, _, got = server.json("GET", "/api/games/%d" % entry["id"])
        self.assertEqual((status, got["sha256"], got["seed_rank"]), (200, entry["sha256"], 1))
        status, headers, text = server.request("GET", "/api/games/%d/recording" % entry["id"])
        self.assertEqual((status, text), (200, kept(page)))
        self.assertTrue(headers["Content-Type"].startswith("text/plain"))

    def test_each_refusal_has_its_status_and_leaves_the_table_unchanged(self):
        server = self.start("--games-per-minute", "1000")
        good, _ = make_recording("window", 31, 2, 3)
        status, _, first = server.json("POST", name_query("first"), good)
        self.assertEqual(status, 201, first)
        text = good.decode()
        state_at = text.index("expect state")
        caption = text.index('"Caption": "', text.index('"Lbl_score"', state_at)) + len('"Caption": "')
        higher = text[:caption] + "999999" + text[text.index('"', caption):]
        page, _ = make_recording("page", 32, 2, 2)
        cases = [
            # what, method, path, body, status, a part of the error
            ("a name with markup", "POST", name_query("<b>bold</b>"), page, 400, "letters, digits"),
            ("no name", "POST", "/api/games", page, 400, "name"),
            ("an empty name", "POST", name_query(""), page, 400, "1 to 24"),
            ("a name of 25", "POST", name_query("n" * 25), page, 400, "1 to 24"),
            ("a name that is not UTF-8", "POST", "/api/games?name=caf%E9", page, 400, "UTF-8"),
            ("a body that is not UTF-8", "POST", name_query("x"), b"floor 16\n# caf\xe9\n", 400, "line 2: not UTF-8"),
            ("NUL bytes", "POST", name_query("x"), b"floor 16\nwait\x00 1\n", 400, "line 2: a NUL byte"),
            ("a 1 MiB line", "POST", name_query("x"), b"floor 16\n" + b"w" * (1 << 20) + b"\n", 400, "line 2: longer than"),
            ("not a script", "POST", name_query("x"), b"floor 16\nrng seed 1\nwait -5\n", 400, "line 3: "),
            ("rng fixed", "POST", name_query("x"), b"floor 16\nrng seed 1\nrng fixed 0.5\n", 422, "line 3: `rng fixed`"),
            ("no rng seed before the first key", "POST", name_query("x"), b"floor 16\nkey 13\n", 422, "line 2: a key"),
            ("over 12 hours", "POST", name_query("x"), b"floor 16\nrng seed 1\n" + b"wait 86400000\n", 422, "12 hours"),
            ("a higher score in expect state", "POST", name_query("x"), higher.encode(), 422, "expect state: the replay's state differs"),
            ("the same recording again", "POST", name_query("again"), good, 409, "in the table already"),
            ("an unknown path", "GET", "/api/nothing", None, 404, "no such page"),
            ("an unknown method", "DELETE", "/api/games/1", None, 405, "method not allowed"),
            ("a malformed id", "GET", "/api/games/1x", None, 400, "whole number"),
            ("an id of 0", "GET", "/api/games/0", None, 400, "whole number"),
            ("an id past 2^63", "GET", "/api/games/99999999999999999999", None, 400, "whole number"),
            ("a missing game", "GET", "/api/games/424242", None, 404, "no game 424242"),
            ("a missing recording", "GET", "/api/games/424242/recording", None, 404, "no game"),
            ("a limit over 100", "GET", "/api/scores?limit=101", None, 400, "limit"),
            ("a seed that is not a number", "GET", "/api/scores?seed=-1", None, 400, "seed"),
            ("a player's name with markup", "GET", "/api/scores?name=%3Cb%3E", None, 400, "letters, digits"),
            ("an empty player's name", "GET", "/api/scores?name=", None, 400, "1 to 24"),
            ("a player's name that is not UTF-8", "GET", "/api/scores?name=caf%E9", None, 400, "UTF-8"),
        ]
        before_rows = self.rows(server)
        before = self.table(server)
        for what, method, path, body, status, part in cases:
            with self.subTest(what):
                got, headers, data = server.request(method, path, body, {"Content-Type": "text/plain"})
                self.assertEqual(got, status, data[:300])
                error = json.loads(data)
                self.assertIn(part, error["error"])
                if status == 409:
                    self.assertEqual(error["id"], first["id"])
                self.assertEqual(self.rows(server), before_rows)
                self.assertEqual(self.table(server), before)

    def test_one_players_games_are_listed_with_their_ranks_in_the_table(self):
        """?name=NAME lists the games of the player the table knows by that name, as names
        are compared ("ada", "ＡＤＡ" find "Ada"), best first, each with its rank among all
        games or, with a seed, among that seed's; a name with no games lists none."""
        server = self.start("--games-per-minute", "1000")
        sent = []
        for name, origin, seed, player, minutes in (("Ada", "window", 51, 4, 6),
                                                    ("Bob", "page", 52, 6, 6),
                                                    ("Ada", "page", 51, 2, 3),
                                                    ("Ada", "window", 53, 5, 4)):
            text, _ = make_recording(origin, seed, player, minutes)
            status, _, body = server.json("POST", name_query(name), text)
            self.assertEqual(status, 201, body)
            sent.append(body)
        table = self.table(server)["scores"]
        ranks = {e["id"]: e["rank"] for e in table}
        seed_ranks = {e["id"]: e["rank"] for e in self.table_of(server, "?seed=51")}
        ada = sorted((e for e in sent if e["name"] == "Ada"), key=lambda e: (-e["score"], e["id"]))
        for given in ("Ada", "ada", "ＡＤＡ", " Ada "):
            with self.subTest(name=given):
                status, _, body = server.json("GET", "/api/scores?name=" + urllib.parse.quote(given))
                self.assertEqual(status, 200, body)
                self.assertEqual([e["id"] for e in body["scores"]], [e["id"] for e in ada])
                self.assertEqual([e["rank"] for e in body["scores"]], [ranks[e["id"]] for e in ada])
                self.assertEqual(body["total"], 3)
        # The best alone, as the game's page asks for it; within one seed; nobody's.
        status, _, best = server.json("GET", "/api/scores?limit=1&name=Ada")
        self.assertEqual(([e["id"] for e in best["scores"]], best["total"]), ([ada[0]["id"]], 3))
        in_seed = [e for e in ada if e["seed"] == "51"]
        status, _, body = server.json("GET", "/api/scores?seed=51&name=Ada")
        self.assertEqual([(e["id"], e["rank"]) for e in body["scores"]],
                         [(e["id"], seed_ranks[e["id"]]) for e in in_seed])
        self.assertEqual((body["total"], body["seed"]), (2, "51"))
        status, _, body = server.json("GET", "/api/scores?name=Cleo")
        self.assertEqual((status, body["scores"], body["total"]), (200, [], 0))
        # A refused name is said to be the name's fault, for a page to say so.
        for path in ("/api/games?name=%3Cb%3E", "/api/games"):
            status, _, body = server.json("POST", path, b"floor 16\n")
            self.assertEqual((status, body["about"]), (400, "name"), body)

    def table_of(self, server, query):
        status, _, body = server.json("GET", "/api/scores" + query)
        self.assertEqual(status, 200)
        return body["scores"]

    def test_a_body_over_12_hours_of_play_is_refused_before_it_is_sent(self):
        server = self.start()
        with socket.create_connection(("127.0.0.1", server.port), timeout=60) as s:
            s.sendall(b"POST /api/games?name=big HTTP/1.1\r\nHost: x\r\n"
                      b"Content-Length: %d\r\n\r\n" % (MAX_RECORDING_BYTES + 1))
            answer = s.recv(4096)  # no byte of the body was sent
        self.assertTrue(answer.startswith(b"HTTP/1.1 413"), answer)
        self.assertEqual(self.rows(server), [])

    def test_each_address_sends_at_most_its_games_a_minute(self):
        server = self.start("--games-per-minute", "3")
        for i in range(3):
            status, _, body = server.json("POST", name_query("x"), b"not a recording %d" % i)
            self.assertEqual(status, 400, body)
        status, headers, body = server.json("POST", name_query("x"), b"one more")
        self.assertEqual(status, 429, body)
        self.assertGreaterEqual(int(headers["Retry-After"]), 1)
        self.assertLessEqual(int(headers["Retry-After"]), 60)
        # Another address has its own count; the table still answers everyone.
        text, _ = make_recording("page", 41, 1, 2)
        status, _, body = server.json("POST", name_query("other"), text, source="127.0.0.2")
        self.assertEqual(status, 201, body)
        self.assertEqual(self.table(server)["total"], 1)

    def test_idle_connections_keep_no_one_waiting_and_are_cut_off(self):
        def open_idle(server, count):
            idle = []
            for i in range(count):
                s = socket.create_connection(("127.0.0.1", server.port), timeout=30)
                if i % 2:
                    s.sendall(b"POST /api/games?name=slow HTTP/1.1\r\nContent-Length: 100\r\n\r\nwait")
                idle.append(s)
            return idle

        # A hundred idle connections, and the table still answers, while every one of them is
        # still held open: it did not wait for them to be cut off. The read timeout is far
        # longer than this part can take on a loaded machine, so none is cut off meanwhile.
        server = self.start("--read-timeout", "120", "--games-per-minute", "1000")
        idle = open_idle(server, 100)
        status, _, body = server.json("GET", "/api/scores")
        self.assertEqual(status, 200, body)
        for s in idle:
            s.setblocking(False)
            with self.assertRaises(BlockingIOError):
                s.recv(1)
            s.close()
        self.assertEqual(server.stop(), 0)
        # Each idle one is closed by the server once it has kept it waiting too long.
        server = self.start("--read-timeout", "2", "--games-per-minute", "1000")
        for s in open_idle(server, 10):
            s.settimeout(30)
            while s.recv(4096):
                pass
            s.close()
        self.assertEqual(self.rows(server), [])

    def test_sigterm_answers_the_game_in_flight_and_entries_survive_a_restart(self):
        server = self.start()
        text, seen = make_recording("window", 51, 3, 4)
        s = socket.create_connection(("127.0.0.1", server.port), timeout=60)
        s.sendall(b"POST /api/games?name=inflight HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                  b"Content-Length: %d\r\n\r\n" % len(text))
        self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 100"))  # the server has taken it
        server.process.send_signal(15)
        s.sendall(text)
        answer = b""
        while b"\r\n\r\n" not in answer or not answer.rstrip().endswith(b"}"):
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
        s.close()
        self.assertTrue(answer.startswith(b"HTTP/1.1 201"), answer[:200])
        self.assertEqual(server.process.wait(timeout=60), 0)
        entry = json.loads(answer.split(b"\r\n\r\n", 1)[1])
        self.assertEqual(entry["score"], seen["score"])
        again = self.start(database=server.db)
        status, _, got = again.json("GET", "/api/games/%d" % entry["id"])
        self.assertEqual((status, got["name"], got["score"]), (200, "inflight", seen["score"]))
        self.assertEqual(again.stop(), 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--maker", required=True)
    parser.add_argument("--database", choices=("sqlite", "postgresql"), default="sqlite")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
