"""Players over real HTTP on 127.0.0.1, with a real SQLite file or a real PostgreSQL database
(--database postgresql, inside pg_virtualenv): a name claimed by its first game and kept by its
key (the table holding only the key's hash), the keeper's release and new key, the tables that
count each player once (all time, each week, each day's challenge) and a player's place on
them against a plain recount of thousands of entries, read through indexes, and a player's
page. Every answer is checked against docs/openapi.yaml (scores_server.py)."""

import argparse
import collections
import datetime
import json
import os
import random
import re
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scores_server import Database, ScoresServer  # noqa: E402
from test_shared import third_layout  # noqa: E402

ARGS = None
KEY = re.compile(r"^[0-9a-f]{64}$")


def make_recording(seed, player=4, minutes=1, origin="window"):
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"),
                        "quorvax_players_%d_%s_%d_%d.txt" % (os.getpid(), origin, seed, player))
    subprocess.run([ARGS.maker, origin, str(seed), str(player), str(minutes), path],
                   check=True, capture_output=True)
    with open(path, "rb") as f:
        text = f.read()
    os.remove(path)
    return text


def monday(day):
    return day - datetime.timedelta(days=day.weekday())


class Players(unittest.TestCase):
    def start(self, db=None):
        db = db or Database(ARGS.database)
        server = ScoresServer(ARGS.server, database=db.url, extra=("--games-per-minute", "100000")).start()
        server.db = db
        self.addCleanup(server.close)
        return server

    def send(self, server, name, text, key=None, path="/api/games"):
        """(status, answer) of a game sent as a client that keeps no key would send it."""
        headers = {"Content-Type": "text/plain"}
        if key is not None:
            headers["Authorization"] = "Bearer " + key
        status, _, data = server.request("POST", path + "?name=" + urllib.parse.quote(name), text, headers)
        return status, json.loads(data)

    def stored(self, server):
        return (server.db.query("SELECT id, name, score FROM games ORDER BY id"),
                server.db.query("SELECT id, name FROM live_games ORDER BY id"))

    def keeper(self, db, *args):
        return subprocess.run([ARGS.server, args[0], "--database", db.url, "--"] + list(args[1:]),
                              capture_output=True, text=True, timeout=120)

    def assert_no_key_stored(self, db, keys):
        """No key's text anywhere in the database: the SQLite file and its journal read as
        bytes, or every row of every PostgreSQL table as text."""
        if db.kind == "sqlite":
            data = b""
            for suffix in ("", "-wal"):
                if os.path.exists(db.path + suffix):
                    with open(db.path + suffix, "rb") as f:
                        data += f.read()
            self.assertIn(b"key_hash", data)  # the scan reads the tables' text
        else:
            tables = [r[0] for r in db.query("SELECT table_name FROM information_schema.tables"
                                              " WHERE table_schema = current_schema()")]
            self.assertIn("names", tables)
            data = "".join(db.psql(db.url, "SELECT t::text FROM %s t" % t) for t in tables).encode()
        for key in keys:
            self.assertNotIn(key.encode(), data)
            self.assertNotIn(key.upper().encode(), data)

    def test_a_name_is_claimed_by_its_first_game_and_kept_by_its_key(self):
        server = self.start()
        games = [make_recording(700 + i) for i in range(6)]
        status, first = self.send(server, "Ada", games[0])
        self.assertEqual(status, 201, first)
        key = first["key"]
        self.assertRegex(key, KEY)
        before = self.stored(server)
        # Without the key, with a wrong one, under a name that looks the same: 403, nothing stored.
        for why, name, given, path in (
                ("no key", "Ada", None, "/api/games"),
                ("a wrong key", "Ada", "0" * 64, "/api/games"),
                ("the key in other case", "Ada", key.upper(), "/api/games"),
                ("a confusable spelling", "\u0410da", None, "/api/games"),
                ("another case", "ADA", None, "/api/games"),
                ("a live game without the key", "Ada", None, "/api/live"),
                ("a live game with a wrong key", "ada", "f" * 64, "/api/live")):
            with self.subTest(why):
                status, body = self.send(server, name, None if path == "/api/live" else games[1], given, path)
                self.assertEqual((status, body.get("about"), body.get("name")), (403, "key", "Ada"), body)
                self.assertNotIn("key", body)
                self.assertEqual(self.stored(server), before)
        # Another player's first game claims their own name, with another key.
        status, bob = self.send(server, "Bob", games[2])
        self.assertEqual(status, 201, bob)
        self.assertNotEqual(bob["key"], key)
        status, body = self.send(server, "Ada", games[1], bob["key"])
        self.assertEqual(status, 403, body)
        # With the key: taken, and no key shown again; a live game under the name too, whose
        # own key is the game's, not the name's.
        status, second = self.send(server, "Ada", games[1], key)
        self.assertEqual(status, 201, second)
        self.assertNotIn("key", second)
        status, live = self.send(server, "Ada", None, key, "/api/live")
        self.assertEqual(status, 201, live)
        self.assertNotIn("player_key", live)
        self.assertNotEqual(live["key"], key)
        # A confusable spelling with the right key is still another spelling: 409, as before.
        status, body = self.send(server, "\u0410da", games[3], key)
        self.assertEqual((status, body.get("name")), (409, "Ada"), body)
        # A name's first game may be a live one: its answer carries the name's key once.
        status, cy = self.send(server, "Cy", None, None, "/api/live")
        self.assertEqual(status, 201, cy)
        self.assertRegex(cy["player_key"], KEY)
        self.assertEqual(self.send(server, "Cy", games[4])[0], 403)
        self.assertEqual(self.send(server, "Cy", games[4], cy["player_key"])[0], 201)
        self.assertEqual([r[1] for r in self.stored(server)[0]], ["Ada", "Bob", "Ada", "Cy"])
        self.assert_no_key_stored(server.db, [key, bob["key"], cy["player_key"], live["key"], cy["key"]])

    def test_the_keeper_releases_a_name_or_gives_it_a_new_key(self):
        db = Database(ARGS.database)
        server = self.start(db)
        games = [make_recording(720 + i) for i in range(6)]
        status, first = self.send(server, "Ada", games[0])
        self.assertEqual(status, 201, first)
        # release: the next game under the name claims it again, with a new key; the old one
        # is no longer the name's.
        done = self.keeper(db, "release", "ada")
        self.assertEqual((done.returncode, done.stderr), (0, ""), done.stdout)
        self.assertIn("released Ada", done.stdout)
        status, again = self.send(server, "Ada", games[1])
        self.assertEqual(status, 201, again)
        self.assertRegex(again["key"], KEY)
        self.assertNotEqual(again["key"], first["key"])
        self.assertEqual(self.send(server, "Ada", games[2], first["key"])[0], 403)
        # new-key: printed once; the key before it no longer serves.
        done = self.keeper(db, "new-key", "\u0410DA")
        self.assertEqual(done.returncode, 0, done.stderr)
        printed = re.findall(r"[0-9a-f]{64}", done.stdout)
        self.assertEqual(len(printed), 1, done.stdout)
        self.assertEqual(self.send(server, "Ada", games[2], again["key"])[0], 403)
        self.assertEqual(self.send(server, "Ada", games[2], printed[0])[0], 201)
        # A name the table does not hold, and one that cannot be a name.
        for args, code, said in ((("release", "Nobody"), 1, "holds no name like Nobody"),
                                 (("new-key", "<b>"), 2, "no name '<b>'"),
                                 (("release",), 2, "say which name")):
            with self.subTest(args=args):
                done = self.keeper(db, *args)
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                self.assertIn(said, done.stderr)
                self.assertEqual(done.stdout, "")
        self.assert_no_key_stored(db, [first["key"], again["key"], printed[0]])

    def test_the_keepers_remove_and_rename_move_a_players_rows(self):
        """A player's row on each table follows their games when the keeper removes their
        best or gives a game another name."""
        db = Database(ARGS.database)
        server = self.start(db)
        sent = {}
        for i, who in enumerate(("Ada", "Ada", "Bob", "Ada")):
            status, _, body = server.json("POST", "/api/games?name=" + who,
                                          make_recording(780 + i, player=i % 7, minutes=1))
            self.assertEqual(status, 201, body)
            sent.setdefault(who, []).append(body)
        ada = sorted(sent["Ada"], key=lambda e: (-e["score"], e["id"]))
        best = {"Ada": ada, "Bob": sent["Bob"]}

        def rows(period="all"):
            _, _, body = server.json("GET", "/api/scores?period=%s&limit=100" % period)
            return {e["name"]: (e["id"], e["rank"]) for e in body["scores"]}
        self.assertEqual(rows()["Ada"][0], best["Ada"][0]["id"])
        done = self.keeper(db, "remove", str(best["Ada"][0]["id"]))
        self.assertEqual(done.returncode, 0, done.stderr)
        for period in ("all", "week"):
            self.assertEqual(rows(period)["Ada"][0], best["Ada"][1]["id"])
        done = self.keeper(db, "rename", str(best["Bob"][0]["id"]), "Cy")
        self.assertEqual(done.returncode, 0, done.stderr)
        for period in ("all", "week"):
            got = rows(period)
            self.assertNotIn("Bob", got)
            self.assertEqual(got["Cy"][0], best["Bob"][0]["id"])
        # Every row is still a player's best, ranked as a recount ranks it.
        games = db.query("SELECT id, name_key, score FROM games")
        bests = {}
        for i, k, sc in sorted(games, key=lambda g: (-int(g[2]), int(g[0]))):
            bests.setdefault(k, int(i))
        self.assertEqual(sorted(int(r[0]) for r in db.query("SELECT game_id FROM bests WHERE board = 'all'")),
                         sorted(bests.values()))

    def test_ranks_and_neighbours_agree_with_a_plain_recount(self):
        """Thousands of entries of 150 players over four weeks, scores in steps of 10 so that
        ties are many, one in three on its day's challenge seed, added through the table's own
        Store; every table's rows, ranks, totals and each player's place and neighbours are
        those of a recount in Python, and every query behind them reads an index."""
        db = Database(ARGS.database)
        done = subprocess.run([ARGS.fill, db.url, "2500", "150", "2026-11-16", "28", "31"],
                              capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr)
        server = self.start(db)
        rows = [(int(i), n, int(s), seed, received) for i, n, s, seed, received in
                db.query("SELECT id, name, score, seed, received FROM games")]
        self.assertEqual(len(rows), 2500)

        def board(games):
            best = {}
            for g in sorted(games, key=lambda g: (-g[2], g[0])):
                best.setdefault(g[1], g)
            return sorted(best.values(), key=lambda g: (-g[2], g[0]))

        def week(g):
            return monday(datetime.date.fromisoformat(g[4][:10])).isoformat()

        boards = {"period=all": board(rows)}
        for w in sorted({week(g) for g in rows}):
            boards["period=week&week=" + w] = board([g for g in rows if week(g) == w])
        days = collections.Counter(g[3] for g in rows if len(g[3]) == 8 and g[3].startswith("2026"))
        for seed, _ in days.most_common(3):
            boards["period=challenge&seed=" + seed] = board([g for g in rows if g[3] == seed])
        self.assertGreaterEqual(len(boards), 8)
        picked = random.Random(5)
        for query, expected in boards.items():
            with self.subTest(query):
                got = []
                for offset in range(0, len(expected) + 100, 100):
                    status, _, body = server.json("GET", "/api/scores?limit=100&offset=%d&%s" % (offset, query))
                    self.assertEqual(status, 200, body)
                    self.assertEqual(body["total"], len(expected))
                    got += body["scores"]
                self.assertEqual([(e["id"], e["rank"]) for e in got],
                                 [(g[0], r + 1) for r, g in enumerate(expected)])
                # Where a player stands: their row, and two above and two below when they are
                # not among the first 100; ties decided by the earlier game.
                for name in picked.sample([g[1] for g in expected], min(12, len(expected))) + ["p" * 3]:
                    status, _, body = server.json("GET", "/api/scores?limit=100&%s&name=%s" % (query, name))
                    place = next((r for r, g in enumerate(expected) if g[1] == name), None)
                    if place is None:
                        self.assertIsNone(body["you"])
                        self.assertNotIn("around", body)
                        continue
                    self.assertEqual((body["you"]["id"], body["you"]["rank"]), (expected[place][0], place + 1))
                    if place < 100:
                        self.assertNotIn("around", body)
                        continue
                    around = range(max(0, place - 2), min(len(expected), place + 3))
                    self.assertEqual([(e["id"], e["rank"]) for e in body["around"]],
                                     [(expected[r][0], r + 1) for r in around])
        # The player's page: their best of all time and of this week and the ranks of these.
        status, _, page = server.json("GET", "/api/players/p7?limit=100")
        mine = sorted((g for g in rows if g[1] == "p7"), key=lambda g: -g[0])
        self.assertEqual(([e["id"] for e in page["games"]], page["count"]), ([g[0] for g in mine], len(mine)))
        everyone = boards["period=all"]
        self.assertEqual((page["best"]["id"], page["best"]["rank"]),
                         next((g[0], r + 1) for r, g in enumerate(everyone) if g[1] == "p7"))
        # Each read of a table counting players once goes through its index, never the whole table.
        for query in ("SELECT g.id FROM (SELECT game_id, score FROM bests WHERE board = 'all'"
                      " ORDER BY score DESC, game_id LIMIT 100 OFFSET 200) b JOIN games g ON g.id = b.game_id"
                      " ORDER BY b.score DESC, b.game_id",
                      "SELECT COUNT(*) FROM bests WHERE board = 'all' AND score > 100",
                      "SELECT COUNT(*) FROM bests WHERE board = 'all' AND score = 100 AND game_id < 50",
                      "SELECT COUNT(*) FROM bests WHERE board = 'all'",
                      "SELECT game_id FROM bests WHERE board = 'all' AND score > 100 AND 7 >= 0"
                      " ORDER BY score, game_id DESC LIMIT 2",
                      "SELECT game_id FROM bests WHERE board = 'all' AND score < 100 AND 7 >= 0"
                      " ORDER BY score DESC, game_id LIMIT 2",
                      "SELECT game_id FROM bests WHERE board = 'all' AND score = 100 AND game_id < 7"
                      " ORDER BY game_id DESC LIMIT 2",
                      "SELECT game_id FROM bests WHERE board = 'all' AND name_key = 'p7'",
                      "SELECT id FROM games WHERE name_key = 'p7' ORDER BY id DESC LIMIT 20",
                      "SELECT id, score FROM games WHERE name_key = 'p7' AND week = '2026-11-16'"
                      " ORDER BY score DESC, id LIMIT 1"):
            with self.subTest(plan=query):
                plan = db.plan(query)
                self.assertRegex(plan, r"bests_by_rank|sqlite_autoindex_bests|bests_pkey|games_by_name", plan)
                self.assertNotRegex(plan, r"SCAN bests\b(?! USING)|SCAN games\b(?! USING)|Seq Scan", plan)
                # Only the page's own rows, taken from the index, are sorted again once joined.
                # (PostgreSQL's planner may sort a few rows of a small table read through the
                # index rather than walk it in order: its choice follows the table's size.)
                if "JOIN" not in query and db.kind == "sqlite":
                    self.assertNotRegex(plan, r"TEMP B-TREE|Sort", plan)

    def test_a_players_page_lists_their_games_newest_first_with_their_bests(self):
        server = self.start()
        texts = [make_recording(740 + i, player=i % 7, minutes=1) for i in range(5)]
        sent = []
        for name, text in zip(("Ada", "Bob", "Ada", "Ada", "Cy"), texts):
            status, _, body = server.json("POST", "/api/games?name=" + name, text)
            self.assertEqual(status, 201, body)
            sent.append(body)
        ada = [e for e in sent if e["name"] == "Ada"]
        best = sorted(ada, key=lambda e: (-e["score"], e["id"]))[0]
        status, _, table = server.json("GET", "/api/scores?period=all")
        rank = next(e["rank"] for e in table["scores"] if e["name"] == "Ada")
        for given in ("Ada", "ada", "%D0%90da"):
            with self.subTest(given):
                status, _, page = server.json("GET", "/api/players/" + given)
                self.assertEqual(status, 200, page)
                self.assertEqual((page["name"], page["claimed"], page["count"]), ("Ada", True, 3))
                self.assertEqual([e["id"] for e in page["games"]], [e["id"] for e in reversed(ada)])
                self.assertEqual((page["best"]["id"], page["best"]["rank"]), (best["id"], rank))
                self.assertEqual((page["week_best"]["id"], page["week_best"]["rank"]), (best["id"], rank))
                self.assertTrue(page["week"]["resets"].endswith("T00:00:00Z"))
        # Paged, newest first.
        status, _, part = server.json("GET", "/api/players/Ada?limit=2&offset=1")
        self.assertEqual([e["id"] for e in part["games"]], [ada[1]["id"], ada[0]["id"]])
        for path, code in (("/api/players/Nobody", 404), ("/api/players/%3Cb%3E", 400),
                           ("/api/players/Ada?limit=0", 400), ("/api/scores?period=month", 400),
                           ("/api/scores?period=week&week=2026-02-30", 400),
                           ("/api/scores?period=challenge&seed=12345", 400),
                           ("/api/scores?period=all&live=1", 400)):
            with self.subTest(path):
                self.assertEqual(server.json("GET", path)[0], code)
        # The page itself, whatever the name, and the table's names link to it.
        status, headers, html = server.request("GET", "/players/%D0%90da")
        self.assertEqual(status, 200)
        self.assertIn(b"/player.js", html)
        status, _, script = server.request("GET", "/scores.js")
        self.assertIn(b'"/players/" + encodeURIComponent(e.name)', script)

    def test_a_third_layout_table_gets_its_players_bests_and_its_names_are_claimed_by_their_next_game(self):
        db = Database(ARGS.database)
        rows = [("Ada", "ada", 300, "7", "2026-11-30T10:00:00Z"), ("Bob", "bob", 300, "20261201", "2026-12-01T11:00:00Z"),
                ("Ada", "ada", 400, "20261201", "2026-12-01T12:00:00Z"), ("Bob", "bob", 100, "9", "2026-12-07T00:00:00Z")]
        db.execute(third_layout(db.kind) + "".join(
            "INSERT INTO games (name, name_key, score, stage, length_ms, seed, sha256, game, received, version)"
            " VALUES ('%s', '%s', %d, 1, 1000, '%s', '%064x', 'g%d', '%s', '1.0.0');"
            " INSERT INTO recordings (game_id, text) VALUES (%d, 'floor 16');" % (n, k, s, seed, i, i, r, i + 1)
            for i, (n, k, s, seed, r) in enumerate(rows)) +
            "INSERT INTO names (name_key, name) VALUES ('ada', 'Ada'), ('bob', 'Bob');")
        server = self.start(db)
        self.assertEqual(db.query("SELECT version FROM quorvax_schema"), [("5",)])
        self.assertEqual(sorted(db.query("SELECT board, name_key, game_id FROM bests")),
                         sorted([("all", "ada", "3"), ("all", "bob", "2"),
                                 ("week:2026-11-30", "ada", "3"), ("week:2026-11-30", "bob", "2"),
                                 ("week:2026-12-07", "bob", "4"),
                                 ("seed:20261201", "ada", "3"), ("seed:20261201", "bob", "2")]))
        status, _, week = server.json("GET", "/api/scores?period=week&week=2026-12-06")
        self.assertEqual([(e["id"], e["rank"]) for e in week["scores"]], [(3, 1), (2, 2)])
        self.assertEqual(week["week"], {"from": "2026-11-30T00:00:00Z", "resets": "2026-12-07T00:00:00Z"})
        # Names from before were nobody's: the next game under one claims it.
        status, body = self.send(server, "Ada", make_recording(760))
        self.assertEqual(status, 201, body)
        self.assertRegex(body["key"], KEY)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--maker", required=True)
    parser.add_argument("--fill", required=True)
    parser.add_argument("--database", choices=("sqlite", "postgresql"), default="sqlite")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
