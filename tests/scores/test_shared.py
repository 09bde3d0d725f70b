"""The table kept by several servers and its keeper, over real HTTP on 127.0.0.1, on SQLite or
on PostgreSQL (--database postgresql, inside with_postgresql.py): the keeper's commands, the
layout versions, servers starting at once, two servers under concurrent clients and the same
recording sent to both, the database stopped under load, and a server killed while games
arrive."""

import argparse
import hashlib
import http.client
import json
import os
import signal
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scores_server import Database, ScoresServer  # noqa: E402

ARGS = None
# The first release's tables in SQLite, which stored no layout version.
FIRST_RELEASE_LAYOUT = """
CREATE TABLE games ( id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
 score INTEGER NOT NULL, stage INTEGER NOT NULL, length_ms INTEGER NOT NULL,
 seed TEXT NOT NULL, sha256 TEXT NOT NULL UNIQUE, recording TEXT NOT NULL,
 received TEXT NOT NULL, version TEXT NOT NULL);
CREATE INDEX games_by_score ON games (score DESC, id);
CREATE INDEX games_by_seed ON games (seed, score DESC, id);
"""


def make_recording(origin, seed, player, minutes):
    """A recording as the window or the page writes it."""
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"),
                        "quorvax_shared_%d_%s_%d_%d.txt" % (os.getpid(), origin, seed, player))
    subprocess.run([ARGS.maker, origin, str(seed), str(player), str(minutes), path],
                   check=True, capture_output=True)
    with open(path, "rb") as f:
        text = f.read()
    os.remove(path)
    return text


def recordings(count, first_seed):
    return [make_recording("window" if i % 2 else "page", first_seed + i, i % 7, 1)
            for i in range(count)]


def replay_score(text):
    """The best score of a recording as quorvax-replay shows it: the state is dumped at least
    every second of virtual time, and a game's score stays on show for 2 s after GAME OVER."""
    lines = []
    for line in text.decode().splitlines():
        if line.startswith("wait "):
            left = int(line.split()[1])
            while left > 0:
                lines += ["wait %d" % min(left, 1000), "dump"]
                left -= 1000
        else:
            lines.append(line)
    done = subprocess.run([ARGS.replay], input="\n".join(lines) + "\n", capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return max(int(json.loads(d)["objects"]["Lbl_score"]["Caption"] or 0)
               for d in done.stdout.splitlines())


def post(base, name, text, timeout=60):
    """(status, JSON answer) of one game sent to the server at base."""
    host, port = base.split("//", 1)[1].rsplit(":", 1)
    conn = http.client.HTTPConnection(host, int(port), timeout=timeout)
    try:
        conn.request("POST", "/api/games?name=" + urllib.parse.quote(name), body=text,
                     headers={"Content-Type": "text/plain"})
        r = conn.getresponse()
        return r.status, json.loads(r.read())
    finally:
        conn.close()


class Shared(unittest.TestCase):
    def server(self, database, *extra):
        server = ScoresServer(ARGS.server, database=database.url,
                              extra=("--games-per-minute", "100000") + extra).start()
        self.addCleanup(server.close)
        return server

    def keeper(self, database, *args):
        return subprocess.run([ARGS.server, *args, "--database", database.url],
                               capture_output=True, text=True, timeout=60)

    def table(self, server):
        status, _, body = server.json("GET", "/api/scores?limit=100")
        self.assertEqual(status, 200, body)
        return body

    def test_the_keeper_lists_renames_and_removes_entries(self):
        db = Database(ARGS.database)
        server = self.server(db)
        ids = []
        for i, text in enumerate(recordings(3, 300)):
            status, _, body = server.json("POST", "/api/games?name=Player%d" % i, text)
            self.assertEqual(status, 201, body)
            ids.append(body["id"])
        listed = self.keeper(db, "list")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        table = self.table(server)["scores"]
        self.assertEqual(listed.stdout, "".join(
            "%d\t%d\t%d\t%d\t%s\t%s\t%s\n" % (e["id"], e["score"], e["stage"], e["length_ms"],
                                              e["seed"], e["received"], e["name"]) for e in table))
        cases = [
            # what, command, exit status, a part of its message, the names afterwards
            ("a rename", ("rename", str(ids[1]), "Kept Name"), 0, "renamed game %d to Kept Name" % ids[1],
             {ids[0]: "Player0", ids[1]: "Kept Name", ids[2]: "Player2"}),
            ("a name with markup", ("rename", str(ids[0]), "<b>x</b>"), 2, "letters, digits",
             {ids[0]: "Player0", ids[1]: "Kept Name", ids[2]: "Player2"}),
            ("a rename of no entry", ("rename", "999", "Ada"), 1, "there is no game 999",
             {ids[0]: "Player0", ids[1]: "Kept Name", ids[2]: "Player2"}),
            ("a removal", ("remove", str(ids[0])), 0, "removed game %d (Player0, " % ids[0],
             {ids[1]: "Kept Name", ids[2]: "Player2"}),
            ("the same removal again", ("remove", str(ids[0])), 1, "there is no game %d" % ids[0],
             {ids[1]: "Kept Name", ids[2]: "Player2"}),
        ]
        for what, command, status, part, names in cases:
            with self.subTest(what):
                done = self.keeper(db, *command)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                self.assertIn(part, done.stdout + done.stderr)
                # The running server shows the change at once.
                self.assertEqual({e["id"]: e["name"] for e in self.table(server)["scores"]}, names)
        status, _, _ = server.json("GET", "/api/games/%d" % ids[0])
        self.assertEqual(status, 404)

    def test_a_first_release_table_is_upgraded_in_place(self):
        self.assertEqual(ARGS.database, "sqlite", "no release kept its table in PostgreSQL before")
        db = Database("sqlite")
        db.execute(FIRST_RELEASE_LAYOUT + """
            INSERT INTO games (name, score, stage, length_ms, seed, sha256, recording, received,
                               version)
            VALUES ('Old', 120, 2, 60000, '7', 'aa', 'floor 16', '2026-12-12T12:00:00Z', '1.0.0');""")
        server = self.server(db)
        status, _, got = server.json("GET", "/api/games/1")
        self.assertEqual((status, got["name"], got["score"], got["stage"]), (200, "Old", 120, 2))
        self.assertEqual(db.query("SELECT version FROM quorvax_schema"), [("3",)])
        text = recordings(1, 310)[0]
        status, _, body = server.json("POST", "/api/games?name=New", text)
        self.assertEqual((status, body["id"]), (201, 2), body)

    def test_a_table_of_a_newer_program_is_refused_and_left_untouched(self):
        db = Database(ARGS.database)
        server = self.server(db)
        status, _, _ = server.json("POST", "/api/games?name=Ada", recordings(1, 320)[0])
        self.assertEqual(status, 201)
        self.assertEqual(server.stop(), 0)
        db.execute("UPDATE quorvax_schema SET version = 4")
        before = db.query("SELECT * FROM games ORDER BY id") + db.query("SELECT * FROM quorvax_schema")
        file_before = open(db.path, "rb").read() if db.kind == "sqlite" else None
        for command in (["serve", "--listen", "127.0.0.1:0"], ["list"], ["rename", "1", "Bob"],
                        ["remove", "1"]):
            with self.subTest(command[0]):
                done = self.keeper(db, *command)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertIn("its tables are of layout version 4, newer than this program's (3)",
                              done.stderr)
                self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
                after = db.query("SELECT * FROM games ORDER BY id") + db.query("SELECT * FROM quorvax_schema")
                self.assertEqual(after, before)
                if file_before is not None:
                    self.assertEqual(open(db.path, "rb").read(), file_before)

    def test_servers_starting_at_once_create_the_tables_once(self):
        db = Database(ARGS.database)
        servers = [ScoresServer(ARGS.server, database=db.url) for _ in range(6)]
        for s in servers:  # all started before any of them is read
            s.process = subprocess.Popen([s.binary, "serve", "--listen", "127.0.0.1:0",
                                          "--database", s.database],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            self.addCleanup(s.close)
        for s in servers:
            line = s.process.stdout.readline()
            self.assertIn("serving on ", line, s.process.stderr.read() if not line else line)
        self.assertEqual(db.query("SELECT version FROM quorvax_schema"), [("3",)])
        self.assertEqual(db.query("SELECT COUNT(*) FROM games"), [("0",)])

    def test_two_servers_give_one_ranking_and_the_same_game_sent_to_both_is_stored_once(self):
        db = Database(ARGS.database)
        servers = [self.server(db), self.server(db)]
        games = recordings(48, 400)
        answers, lock = [], threading.Lock()

        def client(k):
            for i in range(k, len(games), 8):
                status, body = post(servers[i % 2].base, "c%d" % k, games[i])
                with lock:
                    answers.append((i, status, body))
        clients = [threading.Thread(target=client, args=(k,)) for k in range(8)]
        for c in clients:
            c.start()
        for c in clients:
            c.join(timeout=300)
        self.assertEqual(sorted(a[1] for a in answers), [201] * len(games), answers)
        self.assertEqual(len({a[2]["id"] for a in answers}), len(games))

        # The same recording to both servers at the same moment, again and again: one stores
        # it, the other answers 409 with the first one's id.
        doubles = recordings(12, 500)
        for text in doubles:
            got, go = [], threading.Barrier(2)

            def send(base):
                go.wait()
                got.append(post(base, "twice", text))
            senders = [threading.Thread(target=send, args=(s.base,)) for s in servers]
            for t in senders:
                t.start()
            for t in senders:
                t.join(timeout=120)
            self.assertEqual(sorted(status for status, _ in got), [201, 409], got)
            self.assertEqual(got[0][1]["id"], got[1][1]["id"])

        first, second = (s.json("GET", "/api/scores?limit=100")[2] for s in servers)
        self.assertEqual(first, second)
        self.assertEqual(first["total"], len(games) + len(doubles))
        rows = db.query("SELECT sha256, COUNT(*) FROM games GROUP BY sha256 HAVING COUNT(*) > 1")
        self.assertEqual(rows, [])

    def test_the_database_stopped_under_load_gives_503s_and_the_servers_recover(self):
        self.assertEqual(ARGS.database, "postgresql", "a database that stops is a server's")
        db = Database("postgresql")
        servers = [self.server(db), self.server(db)]
        games = recordings(150, 600)
        answers, lock = {}, threading.Lock()
        stopped, restarted = threading.Event(), threading.Event()

        # Games 0-49 with the database there, 50-99 while it is stopped, 100-149 once it is
        # back; eight clients send them all along, over both servers.
        def client(k):
            for i in range(k, len(games), 8):
                if i >= 50:
                    (stopped if i < 100 else restarted).wait(timeout=120)
                status, body = post(servers[i % 2].base, "load", games[i])
                with lock:
                    answers[i] = (status, body)

        def answered(count):
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                with lock:
                    if len(answers) >= count:
                        return
                time.sleep(0.01)
            self.fail("the clients stopped being answered")

        clients = [threading.Thread(target=client, args=(k,)) for k in range(8)]
        for c in clients:
            c.start()
        cluster = [os.environ["PGVERSION"], "regress"]
        answered(50)
        subprocess.run(["pg_ctlcluster", *cluster, "stop", "-m", "fast"], check=True, timeout=120)
        stopped.set()
        answered(100)
        for s in servers:
            self.assertIsNone(s.process.poll(), "a server ended when its database went away")
            status, _, body = s.json("GET", "/api/scores")
            self.assertEqual(status, 503, body)
        subprocess.run(["pg_ctlcluster", *cluster, "start"], check=True, timeout=120)
        restarted.set()
        for c in clients:
            c.join(timeout=300)
        statuses = {a[0] for a in answers.values()}
        self.assertLessEqual(statuses, {201, 503}, answers)
        self.assertEqual({answers[i][0] for i in range(50, 100)}, {503})
        # Each server serves again by itself: the first request after the return reconnects.
        self.assertEqual({answers[i][0] for i in range(100, 150)}, {201})
        refused = [i for i, (status, _) in answers.items() if status == 503]
        for i in refused:
            status, body = post(servers[i % 2].base, "again", games[i])
            self.assertIn(status, (201, 409), body)
        stored = {row[0] for row in db.query("SELECT sha256 FROM games")}
        self.assertEqual(stored, {hashlib.sha256(t).hexdigest() for t in games})
        self.assertEqual(db.query("SELECT COUNT(*) FROM games"), [(str(len(games)),)])

    def test_a_server_killed_while_games_arrive_loses_none_it_answered(self):
        db = Database(ARGS.database)
        servers = [self.server(db), self.server(db)]
        games = recordings(400, 1000)
        answered, lock = {}, threading.Lock()
        bases = [servers[0].base, servers[1].base]

        def client(k):
            for i in range(k, len(games), 8):
                for attempt in range(50):
                    with lock:
                        base = bases[(i + attempt) % 2]
                    try:
                        status, body = post(base, "k%d" % k, games[i])
                    except (OSError, http.client.HTTPException):
                        continue  # killed under it, or not yet back: the other one
                    if status in (201, 409):
                        with lock:
                            answered[i] = (status, body)
                        break

        clients = [threading.Thread(target=client, args=(k,)) for k in range(8)]
        for c in clients:
            c.start()
        deadline = time.monotonic() + 120
        while len(answered) < len(games) // 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        servers[0].process.send_signal(signal.SIGKILL)
        self.assertEqual(servers[0].process.wait(timeout=60), -signal.SIGKILL)
        again = self.server(db)
        with lock:
            bases[0] = again.base
        for c in clients:
            c.join(timeout=300)
        self.assertEqual(len(answered), len(games), "games never answered")

        if db.kind == "sqlite":
            self.assertEqual(db.query("PRAGMA integrity_check"), [("ok",)])
        # Every game answered 201 is there once, whole: its recording, its hash, its score.
        shas = {hashlib.sha256(t).hexdigest(): t for t in games}
        rows = db.query("SELECT id, sha256, score FROM games ORDER BY id")
        self.assertEqual(sorted(r[1] for r in rows), sorted(shas))
        for status, body in answered.values():
            if status == 201:
                self.assertIn((str(body["id"]), body["sha256"], str(body["score"])), rows)
        for id_, sha, _ in rows[::40]:
            status, _, text = again.request("GET", "/api/games/%s/recording" % id_)
            self.assertEqual((status, hashlib.sha256(text).hexdigest()), (200, sha))
        # The ranking is the one the runner gives the recordings.
        score_of = {sha: replay_score(text) for sha, text in shas.items()}
        ids = {r[1]: int(r[0]) for r in rows}
        expected = sorted(shas, key=lambda sha: (-score_of[sha], ids[sha]))
        ranking = []
        for offset in range(0, len(games), 100):
            ranking += again.json("GET", "/api/scores?limit=100&offset=%d" % offset)[2]["scores"]
        self.assertEqual([e["sha256"] for e in ranking], expected)
        self.assertEqual([e["score"] for e in ranking], [score_of[sha] for sha in expected])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--maker", required=True)
    parser.add_argument("--replay", required=True)
    parser.add_argument("--database", choices=("sqlite", "postgresql"), default="sqlite")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
