"""The score table server started as a program on a free port of 127.0.0.1, with its own
database (an SQLite file unless told), for the tests and the bench; and a table's database
as the tests read it. Each answer got through request() or json() is checked against the
API's description (api_description.py)."""

import csv
import io
import itertools
import json
import os
import signal
import sqlite3
import subprocess
import tempfile
import threading
import urllib.parse

from api_description import check_answer


def kept(recording):
    """What the table keeps of a recording's bytes: the first comment line and every command
    line, each without its leading and trailing blanks, ended by a line feed; no byte order
    mark, no blank line, no other comment."""
    lines, comment = [], False
    for line in recording.removeprefix(b"\xef\xbb\xbf").split(b"\n"):
        line = line.strip(b" \t\r")
        if not line or (line.startswith(b"#") and comment):
            continue
        comment = comment or line.startswith(b"#")
        lines.append(line + b"\n")
    return b"".join(lines)


class Database:
    """A new, empty table for one test: an SQLite file in a folder of its own, or a new
    database in the PostgreSQL cluster that pg_virtualenv started for the test (it sets PGHOST,
    PGPORT, PGUSER and PGPASSWORD)."""

    numbers = itertools.count(1)

    def __init__(self, kind):
        self.kind = kind
        if kind == "sqlite":
            self.path = os.path.join(tempfile.mkdtemp(prefix="quorvax_scores_"), "table.sqlite")
            self.url = "sqlite:" + self.path
            return
        self.name = "quorvax_%d_%d" % (os.getpid(), next(Database.numbers))
        env = os.environ
        self.url = "postgresql://%s:%s@%s:%s/%s" % (
            urllib.parse.quote(env["PGUSER"], safe=""), urllib.parse.quote(env["PGPASSWORD"], safe=""),
            env["PGHOST"], env["PGPORT"], self.name)
        self.psql("postgres", 'CREATE DATABASE "%s"' % self.name)

    @staticmethod
    def psql(database, statement):
        done = subprocess.run(["psql", "--no-psqlrc", "--csv", "-t", "-v", "ON_ERROR_STOP=1",
                               "-d", database, "-c", statement],
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise RuntimeError("psql: " + done.stderr)
        return done.stdout

    def query(self, statement):
        """The rows, each a tuple of its values as text (None for NULL in SQLite)."""
        if self.kind == "sqlite":
            with sqlite3.connect(self.path, timeout=60) as db:
                rows = db.execute(statement).fetchall()
            db.close()
            return [tuple(None if v is None else str(v) for v in row) for row in rows]
        return [tuple(row) for row in csv.reader(io.StringIO(self.psql(self.url, statement)))]

    def plan(self, statement):
        """How the database would run a query, as text: SQLite's query plan, or PostgreSQL's
        with sequential scans put off, so that a table of a few rows shows the index it would
        take were it large."""
        if self.kind == "sqlite":
            return "\n".join(row[-1] for row in self.query("EXPLAIN QUERY PLAN " + statement))
        done = subprocess.run(["psql", "--no-psqlrc", "-q", "-t", "-v", "ON_ERROR_STOP=1", "-d", self.url,
                               "-c", "SET enable_seqscan = off", "-c", "EXPLAIN " + statement],
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise RuntimeError("psql: " + done.stderr)
        return done.stdout

    def execute(self, script):
        """Runs statements (separated by ';') in one go."""
        if self.kind == "sqlite":
            db = sqlite3.connect(self.path)
            db.executescript(script)
            db.close()
        else:
            self.psql(self.url, script)


class Keys:
    """The names' keys a client was given, as the page keeps them: the first game under a
    name claims it and its answer carries the key ("key"; "player_key" for a live game),
    which every later game under that name sends as `Authorization: Bearer KEY`. Kept by the
    name as sent, for every server of the process (several may share one table)."""

    def __init__(self):
        self.keys = {}
        self.lock = threading.Lock()

    @staticmethod
    def name_of(path):
        """The name of a POST /api/games or /api/live path, or None."""
        route, _, query = path.partition("?")
        if route not in ("/api/games", "/api/live"):
            return None
        return urllib.parse.parse_qs(query).get("name", [None])[0]

    def headers(self, path, headers):
        name = self.name_of(path)
        with self.lock:
            key = self.keys.get(name)
        if key is None or any(h.lower() == "authorization" for h in headers):
            return headers
        return dict(headers, Authorization="Bearer " + key)

    def keep(self, path, answer):
        name = self.name_of(path)
        key = answer.get("player_key" if path.startswith("/api/live") else "key") \
            if isinstance(answer, dict) else None
        if name is not None and isinstance(key, str):
            with self.lock:
                self.keys[name] = key


KEYS = Keys()


class ScoresServer:
    def __init__(self, binary, database=None, extra=(), listen="127.0.0.1:0"):
        """database: its URL; a new SQLite file when missing. listen: the address, a free
        port of 127.0.0.1 unless told (a restart where the clients know it)."""
        self.binary = binary
        self.listen = listen
        if database is None:
            database = "sqlite:" + os.path.join(tempfile.mkdtemp(prefix="quorvax_scores_"), "table.sqlite")
        self.database = database
        self.extra = list(extra)
        self.process = None
        self.base = None

    def start(self):
        self.process = subprocess.Popen(
            [self.binary, "serve", "--listen", self.listen,
             "--database", self.database] + self.extra,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()  # printed once it listens
        if "serving on " not in line:
            raise RuntimeError("the server did not start: " + line + self.process.stderr.read())
        self.base = line.split("serving on ", 1)[1].strip().rstrip("/")
        self.port = int(self.base.rsplit(":", 1)[1])
        return self

    def stop(self, timeout=60):
        """SIGTERM, then its exit status."""
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=timeout)

    def close(self):
        """Stops it if it still runs; its pipes are closed either way."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=60)
        self.process.stdout.close()
        self.process.stderr.close()

    def request(self, method, path, body=None, headers=None, source="127.0.0.1"):
        """(status, headers, body bytes) over a plain connection from the given address."""
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120,
                                          source_address=(source, 0))
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            answer = r.status, dict(r.getheaders()), r.read()
        finally:
            conn.close()
        check_answer(method, path, *answer)
        return answer

    def json(self, method, path, body=None, source="127.0.0.1", headers=None):
        """(status, headers, JSON answer); a game under a name sent before goes with the key
        its first answer gave (KEYS), unless headers give an Authorization of their own."""
        given = dict(headers or {}, **{"Content-Type": "text/plain"})
        if method == "POST":
            given = KEYS.headers(path, given)
        status, headers, data = self.request(method, path, body, given, source)
        answer = json.loads(data)
        if method == "POST":
            KEYS.keep(path, answer)
        return status, headers, answer
