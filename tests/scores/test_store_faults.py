"""The table's database failing under a running server, over real HTTP on 127.0.0.1 with a real
SQLite file (or PostgreSQL: --database postgresql, inside with_postgresql.py, for the cases
that are not about the file): a full disk, a read-only file or folder, the file removed or
replaced, an insert that fails with a large recording in it. Each game that cannot be stored
is answered 503 with Retry-After, the log says why in one short line, nothing of it is
stored, and once the fault is gone the next game gets an id no one was given before. Also:
the table and its entries are served without the recordings, and a read is answered while
another connection holds a write."""

import argparse
import hashlib
import json
import os
import shutil
import sqlite3
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scores_server import Database, ScoresServer, kept  # noqa: E402

ARGS = None
# What the server writes before a notice; the notice itself is at most 300 characters.
NOTICE = "quorvax-scores: database "
PAD = "wait 1\n"  # after the recording's end, where the clock stands still: kept, changing nothing


def make_recording(seed, pad_to=0):
    """A recording as the page writes it, padded with waits after its end to about pad_to bytes
    (comments would not be kept, and the table would store none of the padding)."""
    path = os.path.join(tempfile.mkdtemp(prefix="quorvax_faults_"), "game.txt")
    subprocess.run([ARGS.maker, "page", str(seed), str(seed % 7), "1", path], check=True,
                   capture_output=True)
    with open(path, "rb") as f:
        text = f.read()
    shutil.rmtree(os.path.dirname(path))
    line = PAD.encode()
    return text + line * max(0, (pad_to - len(text)) // len(line))


def wait_until(condition, what, bound=60):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.01)
    raise AssertionError("never happened: " + what)


class Log:
    """The server's standard error, line by line, as it comes."""

    def __init__(self, process):
        self.lines, self.lock = [], threading.Lock()
        self.thread = threading.Thread(target=self.read, args=(process.stderr,), daemon=True)
        self.thread.start()

    def read(self, stream):
        try:
            for line in stream:
                with self.lock:
                    self.lines.append(line.rstrip("\n"))
        except (OSError, ValueError):
            pass  # closed by the test's cleanup

    def notices(self):
        with self.lock:
            return [line for line in self.lines if line.startswith(NOTICE)]

    def wait_for(self, part):
        """The first notice that holds part, once the server has written it."""
        found = []

        def seen():
            found[:] = [n for n in self.notices() if part in n]
            return bool(found)
        wait_until(seen, "a notice with " + repr(part))
        return found[0]

    def back(self):
        return NOTICE + "back" in self.notices()

    def wait_back(self):
        wait_until(self.back, "the notice that the database is back")


class StoreFaults(unittest.TestCase):
    def start(self, database):
        server = ScoresServer(ARGS.server, database=database.url,
                              extra=("--games-per-minute", "100000")).start()
        self.addCleanup(server.close)
        server.log = Log(server.process)
        server.db = database
        return server

    def post(self, server, name, text):
        return server.json("POST", "/api/games?name=" + urllib.parse.quote(name), text)

    def stored(self, server):
        return server.db.query("SELECT id, sha256 FROM games ORDER BY id")

    def assert_refused(self, server, name, text):
        status, headers, body = self.post(server, name, text)
        self.assertEqual(status, 503, body)
        self.assertEqual(headers.get("Retry-After"), "1")
        self.assertNotIn("id", body)

    def assert_short(self, notice):
        self.assertLessEqual(len(notice) - len(NOTICE), 300, notice[:400])
        self.assertNotIn("wait 1", notice)
        self.assertNotIn("rng seed", notice)

    def sqlite_only(self):
        if ARGS.database != "sqlite":
            self.skipTest("a fault of the SQLite file")

    def mount_tmpfs(self, size):
        """A small tmpfs of its own, or the test skipped when it cannot be mounted here."""
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system takes root")
        folder = tempfile.mkdtemp(prefix="quorvax_full_")
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs",
                               folder], capture_output=True, text=True)
        if done.returncode != 0:
            os.rmdir(folder)
            self.skipTest("cannot mount a tmpfs here: " + done.stderr.strip())
        self.addCleanup(os.rmdir, folder)
        self.addCleanup(subprocess.run, ["umount", "-l", folder], check=True)
        return folder

    def test_a_full_disk_refuses_the_game_and_the_next_one_gets_a_new_id(self):
        self.sqlite_only()
        folder = self.mount_tmpfs("3m")
        db = Database.__new__(Database)  # a table in the small file system
        db.kind, db.path = "sqlite", os.path.join(folder, "table.sqlite")
        db.url = "sqlite:" + db.path
        server = self.start(db)
        status, _, first = self.post(server, "Ada", make_recording(11))
        self.assertEqual(status, 201, first)
        # The disk filled up to its last byte; a game of 1 MB no longer fits in the journal.
        with open(os.path.join(folder, "filler"), "wb") as filler:
            try:
                while True:
                    filler.write(b"\0" * 65536)
                    filler.flush()
            except OSError:
                pass
        big = make_recording(12, pad_to=1 << 20)
        self.assert_refused(server, "Bob", big)
        self.assert_short(server.log.wait_for("lost: "))
        self.assertEqual(self.stored(server), [(str(first["id"]), first["sha256"])])
        status, _, table = server.json("GET", "/api/scores")
        self.assertEqual((status, [e["id"] for e in table["scores"]]), (200, [first["id"]]))

        os.remove(os.path.join(folder, "filler"))
        status, _, second = self.post(server, "Bob", big)
        self.assertEqual(status, 201, second)
        self.assertNotEqual(second["id"], first["id"])
        server.log.wait_back()
        self.assertEqual(self.stored(server), [(str(first["id"]), first["sha256"]),
                                               (str(second["id"]), hashlib.sha256(kept(big)).hexdigest())])
        status, _, text = server.request("GET", "/api/games/%d/recording" % second["id"])
        self.assertEqual((status, text == kept(big)), (200, True))

    def test_a_read_only_file_or_folder_refuses_games_and_the_table_is_still_served(self):
        self.sqlite_only()
        cases = [
            # what, the path made read-only, its mode meanwhile
            ("the file", lambda db: db.path, 0o444),
            ("the folder", lambda db: os.path.dirname(db.path), 0o555),
        ]
        for i, (what, path_of, mode) in enumerate(cases):
            with self.subTest(what):
                db = Database("sqlite")
                server = self.start(db)
                status, _, first = self.post(server, "Ada", make_recording(20 + 2 * i))
                self.assertEqual(status, 201, first)
                path = path_of(db)
                kept = stat.S_IMODE(os.stat(path).st_mode)
                os.chmod(path, mode)
                try:
                    second = make_recording(21 + 2 * i)
                    self.assert_refused(server, "Bob", second)
                    notice = server.log.wait_for("lost: ")
                    self.assertIn("the file %s is read-only" % db.path, notice)
                    self.assert_short(notice)
                    # Reads go on: the table, an entry, a recording.
                    status, _, table = server.json("GET", "/api/scores")
                    self.assertEqual((status, table["total"]), (200, 1))
                    status, _, _ = server.json("GET", "/api/games/%d" % first["id"])
                    self.assertEqual(status, 200)
                    status, _, _ = server.request("GET", "/api/games/%d/recording" % first["id"])
                    self.assertEqual(status, 200)
                    self.assertFalse(server.log.back())
                finally:
                    os.chmod(path, kept)
                self.assertEqual(self.stored(server), [(str(first["id"]), first["sha256"])])
                status, _, body = self.post(server, "Bob", second)
                self.assertEqual(status, 201, body)
                self.assertNotEqual(body["id"], first["id"])
                server.log.wait_back()

    def test_a_removed_or_replaced_file_refuses_games_until_one_is_there_again(self):
        self.sqlite_only()

        def backup(db):
            # A copy of the table as it is, through SQLite (the latest games may still be in
            # its journal), in a folder of its own.
            copy = os.path.join(tempfile.mkdtemp(prefix="quorvax_copy_"), "copy.sqlite")
            source, target = sqlite3.connect(db.path), sqlite3.connect(copy)
            source.backup(target)
            source.close()
            target.close()
            return copy

        cases = [
            # what, done to the file, the notice, the table's status meanwhile, done to put a
            # table there again
            ("removed", lambda db, copy: os.remove(db.path), "was removed", 503,
             lambda db, copy: shutil.copyfile(copy, db.path)),
            ("replaced", lambda db, copy: os.replace(copy, db.path), "was replaced", 200,
             lambda db, copy: None),
        ]
        for i, (what, fault, said, table_status, fix) in enumerate(cases):
            with self.subTest(what):
                db = Database("sqlite")
                server = self.start(db)
                answered = set()
                for k in range(2):
                    status, _, body = self.post(server, "Ada", make_recording(30 + 4 * i + k))
                    self.assertEqual(status, 201, body)
                    answered.add(body["id"])
                copy = backup(db)
                fault(db, copy)
                third = make_recording(32 + 4 * i)
                self.assert_refused(server, "Bob", third)
                notice = server.log.wait_for("lost: ")
                self.assertIn("the file %s %s" % (db.path, said), notice)
                self.assert_short(notice)
                # No table is served from a file no longer there; a file put in its place is
                # opened by the next request.
                status, _, _ = server.json("GET", "/api/scores")
                self.assertEqual(status, table_status)
                fix(db, copy)
                status, _, body = self.post(server, "Bob", third)
                self.assertEqual(status, 201, body)
                self.assertNotIn(body["id"], answered)
                server.log.wait_back()
                status, _, table = server.json("GET", "/api/scores")
                self.assertEqual((status, sorted(e["id"] for e in table["scores"])),
                                 (200, sorted(answered | {body["id"]})))
                self.assertEqual(db.query("PRAGMA integrity_check"), [("ok",)])

    def test_a_failing_insert_of_a_large_recording_gives_one_short_notice(self):
        db = Database(ARGS.database)
        server = self.start(db)
        status, _, first = self.post(server, "Ada", make_recording(40))
        self.assertEqual(status, 201, first)
        if db.kind == "sqlite":
            db.execute("CREATE TRIGGER refuse BEFORE INSERT ON recordings"
                       " BEGIN SELECT RAISE(ABORT, 'recordings refused'); END;")
        else:
            db.execute("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN"
                       " RAISE EXCEPTION 'recordings refused'; END $$ LANGUAGE plpgsql;"
                       " CREATE TRIGGER refuse BEFORE INSERT ON recordings"
                       " FOR EACH ROW EXECUTE FUNCTION refuse();")
        big = make_recording(41, pad_to=2 << 20)
        self.assert_refused(server, "Bob", big)
        notice = server.log.wait_for("lost: ")
        self.assertIn("recordings refused", notice)
        self.assert_short(notice)
        self.assertEqual(self.stored(server), [(str(first["id"]), first["sha256"])])
        db.execute("DROP TRIGGER refuse" + (" ON recordings" if db.kind != "sqlite" else ""))
        status, _, body = self.post(server, "Bob", big)
        self.assertEqual(status, 201, body)
        self.assertNotEqual(body["id"], first["id"])
        server.log.wait_back()
        self.assertEqual(len(server.log.notices()), 2, server.log.notices())

    def test_the_table_and_its_entries_are_served_without_the_recordings(self):
        db = Database(ARGS.database)
        server = self.start(db)
        games = {}
        for k in range(3):
            text = make_recording(50 + k, pad_to=(k + 1) << 20)
            status, _, body = self.post(server, "P%d" % k, text)
            self.assertEqual(status, 201, body)
            games[body["id"]] = (text, body)
        # With the recordings' table out of reach, everything but a recording is served.
        db.execute("ALTER TABLE recordings RENAME TO recordings_away")
        status, _, table = server.json("GET", "/api/scores")
        self.assertEqual((status, table["total"]), (200, 3), table)
        self.assertEqual(sorted(e["id"] for e in table["scores"]), sorted(games))
        for id_, (text, body) in games.items():
            status, _, got = server.json("GET", "/api/games/%d" % id_)
            self.assertEqual((status, got["sha256"], got["rank"]), (200, body["sha256"], body["rank"]))
            status, _, seed_table = server.json("GET", "/api/scores?seed=%s" % body["seed"])
            self.assertEqual((status, [e["id"] for e in seed_table["scores"]]), (200, [id_]))
        status, _, _ = server.request("GET", "/api/games/%d/recording" % min(games))
        self.assertEqual(status, 503)
        db.execute("ALTER TABLE recordings_away RENAME TO recordings")
        for id_, (text, _) in games.items():
            status, _, got = server.request("GET", "/api/games/%d/recording" % id_)
            self.assertEqual((status, got == kept(text)), (200, True))

    def test_a_read_is_answered_while_another_connection_holds_a_write(self):
        db = Database(ARGS.database)
        server = self.start(db)
        status, _, first = self.post(server, "Ada", make_recording(60))
        self.assertEqual(status, 201, first)
        second = make_recording(61)
        if db.kind == "sqlite":
            holder = sqlite3.connect(db.path, isolation_level=None)
            holder.execute("BEGIN IMMEDIATE")
            holder.execute("INSERT INTO names (name_key, name) VALUES ('held', 'held')")
            release = holder.close
        else:
            # A table lock that lets reads through and holds every insert back.
            holder = subprocess.Popen(["psql", "--no-psqlrc", "-qtA", "-v", "ON_ERROR_STOP=1",
                                       "-d", db.url], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
            holder.stdin.write("BEGIN; LOCK TABLE games IN EXCLUSIVE MODE; SELECT 'locked';\n")
            holder.stdin.flush()
            self.assertEqual(holder.stdout.readline().strip(), "locked")

            def release():
                holder.stdin.write("ROLLBACK;\n")
                holder.stdin.close()
                holder.wait(timeout=60)
                holder.stdout.close()
        answer = []
        sender = threading.Thread(target=lambda: answer.append(self.post(server, "Bob", second)))
        try:
            sender.start()
            if db.kind != "sqlite":
                # The server's insert is waiting on the lock, holding its write connection.
                wait_until(lambda: db.query(
                    "SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                    " AND query LIKE 'INSERT INTO games%'") == [("1",)], "the insert waiting")
            for path in ("/api/scores", "/api/games/%d" % first["id"]):
                status, _, body = server.json("GET", path)
                self.assertEqual(status, 200, body)
            status, _, table = server.json("GET", "/api/scores")
            self.assertEqual([e["id"] for e in table["scores"]], [first["id"]])
            self.assertEqual(answer, [], "the game was answered while the table was locked")
        finally:
            release()
            sender.join(timeout=120)
        status, _, body = answer[0]
        self.assertEqual(status, 201, body)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--maker", required=True)
    parser.add_argument("--database", choices=("sqlite", "postgresql"), default="sqlite")
    ARGS, rest = parser.parse_known_args()
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        return 77  # nothing ran: CTest shows the case skipped, not passed
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
