"""Live games over real HTTP on 127.0.0.1, on SQLite or on PostgreSQL (--database postgresql,
inside with_postgresql.py): a scripted player sends a recording's lines as their virtual time
comes on the wall clock, as the page and the window will; watchers follow through event
streams. The games are a few seconds long: the live mark is about the wall clock, so they are
played in real time."""

import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from api_description import check_answer  # noqa: E402
from scores_server import KEYS, Database, ScoresServer, kept  # noqa: E402

ARGS = None
# Three seconds of play ending in "終了", made by the recording maker.
GAME_MINUTES = "0.05"


def make_recording(seed, player=1, minutes=GAME_MINUTES):
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"),
                        "quorvax_live_%d_%d_%d.txt" % (os.getpid(), seed % 100000, player))
    done = subprocess.run([ARGS.maker, "window", str(seed), str(player), minutes, path],
                          check=True, capture_output=True, text=True)
    with open(path, "rb") as f:
        text = f.read()
    os.remove(path)
    return text, json.loads(done.stdout)


def request(base, method, path, body=None, headers=None, timeout=60):
    """(status, JSON answer), checked against the API's description; a game under a name
    sent before goes with the name's key (KEYS)."""
    import http.client
    host, port = base.split("//", 1)[1].rsplit(":", 1)
    conn = http.client.HTTPConnection(host, int(port), timeout=timeout)
    try:
        conn.request(method, path, body=body, headers=KEYS.headers(path, headers or {}) if method == "POST" else headers or {})
        r = conn.getresponse()
        data = r.read()
        check_answer(method, path, r.status, dict(r.getheaders()), data)
        answer = json.loads(data) if data else None
        if method == "POST":
            KEYS.keep(path, answer)
        return r.status, answer
    finally:
        conn.close()


class Player:
    """A live game's client: each line of the recording is sent once its virtual time has come
    on the wall clock (counted from the table's answer), in a batch every `every` seconds,
    from the count the table acknowledged."""

    def __init__(self, base, game, text):
        self.bases = [base]
        self.id = game["id"]
        self.key = game["key"]
        self.began = game["answered"]
        self.lines = [line for line in text.decode().split("\n") if line.strip()]
        self.times, t = [], 0
        for line in self.lines:
            if line.startswith("wait "):
                t += int(line.split()[1])
            self.times.append(t)
        self.acked = 0
        self.answers = []

    def elapsed_ms(self):
        return int((time.monotonic() - self.began) * 1000)

    def send(self, first, last, now=None, base=None, key=None, hidden_ms=0):
        body = {"from": first, "lines": self.lines[first:last], "hidden_ms": hidden_ms}
        if now is not None:
            body["now"] = now
        status, answer = request(base or self.bases[0], "POST", "/api/live/%d/lines" % self.id,
                                 json.dumps(body), {"Authorization": "Bearer " + (key or self.key),
                                                    "Content-Type": "application/json"})
        if status == 200:
            self.acked = answer["acked"]
            self.answers.append(answer)
        return status, answer

    def due(self, elapsed):
        n = 0
        while n < len(self.lines) and self.times[n] <= elapsed:
            n += 1
        return n

    def play(self, every=0.25, until_line=None, twice=False, at_once=False, hold_ms=0):
        """Plays until the table says the game ended (or until_line lines are acknowledged);
        the last answer. twice: each batch is sent again at once, and must change nothing."""
        turn = 0
        while True:
            elapsed = self.elapsed_ms()
            last = len(self.lines) if at_once else self.due(elapsed)
            if until_line is not None:
                last = min(last, until_line)
            if elapsed >= hold_ms and (last > self.acked or turn % 4 == 0):
                base = self.bases[turn % len(self.bases)]
                first = self.acked
                # The present, which no line yet to be sent may precede.
                now = min(elapsed, self.times[last]) if last < len(self.lines) else elapsed
                status, answer = self.send(first, last, now=None if at_once else now, base=base)
                assert status == 200, (status, answer)
                if twice and last > first:
                    again = self.send(first, last, base=self.bases[(turn + 1) % len(self.bases)])
                    if answer["ended"] and answer["ignored"]:  # lines after the end: refused
                        assert again[0] == 409 and again[1]["ended"] == answer["ended"], again
                    else:
                        assert again[0] == 200 and again[1]["taken"] == 0, (answer, again)
                    assert again[1]["acked"] == answer["acked"], (answer, again)
                if answer["ended"]:
                    return answer
                if until_line is not None and self.acked >= until_line:
                    return answer
            turn += 1
            time.sleep(every)


class Watcher:
    """An event stream read off its socket: (id, event, data) as they come."""

    def __init__(self, base, path, last_id=None):
        host, port = base.split("//", 1)[1].rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=30)
        head = "GET %s HTTP/1.1\r\nHost: %s:%s\r\nAccept: text/event-stream\r\n" % (path, host, port)
        if last_id is not None:
            head += "Last-Event-ID: %s\r\n" % last_id
        self.sock.sendall((head + "\r\n").encode())
        self.data = b""
        while b"\r\n\r\n" not in self.data:
            got = self.sock.recv(65536)
            if not got:
                break
            self.data += got
        header, self.data = self.data.split(b"\r\n\r\n", 1) if b"\r\n\r\n" in self.data else (self.data, b"")
        self.status = int(header.split(b" ")[1])
        self.header = header.decode()

    def next(self):
        """The next event, or None when the stream ended."""
        while True:
            while b"\n\n" not in self.data:
                got = self.sock.recv(65536)
                if not got:
                    return None
                self.data += got
            block, self.data = self.data.split(b"\n\n", 1)
            event = {}
            for line in block.decode().split("\n"):
                if line.startswith(":") or ":" not in line:
                    continue
                name, value = line.split(":", 1)
                event[name] = value[1:] if value.startswith(" ") else value
            if "data" in event:
                return event.get("id"), event.get("event", "message"), event["data"]

    def until_end(self):
        events = []
        while True:
            e = self.next()
            if e is None:
                return events
            events.append(e)
            if e[1] == "end":
                return events

    def close(self):
        self.sock.close()


class Live(unittest.TestCase):
    def server(self, database=None, *extra, delay_ms=300):
        db = database or Database(ARGS.database)
        server = ScoresServer(ARGS.server, database=db.url,
                              extra=("--games-per-minute", "100000", "--live-delay", str(delay_ms)) + extra).start()
        self.addCleanup(server.close)
        return server

    def start(self, server, name):
        status, answer = request(server.base, "POST", "/api/live?name=" + urllib.parse.quote(name))
        self.assertEqual(status, 201, answer)
        answer["answered"] = time.monotonic()  # the game's virtual clock starts here
        return answer

    def assert_stream(self, events, player, first=0):
        """Exactly the lines taken from `first` on, each once and in order, then the end; and
        the player's time, growing, never behind a line had nor past one not yet had, and
        last where the last line left the game."""
        lines = [e for e in events if e[1] == "line"]
        taken = player.acked
        self.assertEqual([int(e[0]) for e in lines], list(range(first, taken)))
        self.assertEqual([e[2] for e in lines], player.lines[first:taken])
        self.assertEqual(events[-1][1], "end")
        had, told = first, []
        for event_id, kind, data in events:
            if kind == "line":
                had = int(event_id) + 1
            elif kind == "time":
                self.assertIsNone(event_id, "a time event moves no Last-Event-ID")
                told.append(int(data))
                if had > 0:
                    self.assertGreaterEqual(told[-1], player.times[had - 1], "behind a line had")
                if had < taken:
                    self.assertLessEqual(told[-1], player.times[had], "past a line not yet had")
        self.assertTrue(told, "no time event")
        self.assertEqual(told, sorted(set(told)), "the time went back or was told twice")
        end = json.loads(events[-1][2])
        if end["ended"] != "abandoned":
            self.assertEqual(told[-1], player.times[taken - 1])
        return end

    def test_a_game_played_live_is_ranked_with_the_mark_and_its_file_is_refused(self):
        server = self.server()
        game = self.start(server, "Ada")
        self.assertEqual(len(game["key"]), 64)
        text, made = make_recording(int(game["seed"]))
        watcher = Watcher(server.base, game["events"])
        self.addCleanup(watcher.close)
        self.assertEqual(watcher.status, 200)
        self.assertIn("text/event-stream", watcher.header)
        player = Player(server.base, game, text)
        # While it is played the list shows it, the list's stream too, and every batch is
        # sent twice.
        status, listed = request(server.base, "GET", "/api/live")
        self.assertEqual([g["id"] for g in listed["games"]], [game["id"]])
        self.assertEqual(listed["games"][0]["watchers"], 1)
        listing = Watcher(server.base, "/api/live/events")
        self.addCleanup(listing.close)
        event = listing.next()
        self.assertEqual((event[1], json.loads(event[2])["games"][0]["name"]), ("list", "Ada"))
        status, _, metrics = server.request("GET", "/metrics")
        self.assertIn(b"quorvax_scores_live_games 1\n", metrics)
        self.assertIn(b"quorvax_scores_live_streams 2\n", metrics)
        answer = player.play(twice=True)
        self.assertEqual((answer["ended"], answer["live_mark"]), ("quit", True), answer)
        end = answer["end"]
        self.assertEqual((end["score"], end["rank"], end["live_rank"]), (made["score"], 1, 1))
        # The lines after "終了" are not taken; the entry is the recording of the lines taken.
        self.assertEqual(player.lines[player.acked - 1], "menu end")
        status, entry = request(server.base, "GET", end["entry"])
        self.assertEqual((status, entry["score"], entry["live"]),
                         (200, made["score"], {"id": game["id"], "mark": True}))
        status, _, stored = server.request("GET", end["entry"] + "/recording")
        self.assertEqual(stored, kept("\n".join(player.lines[:player.acked]).encode() + b"\n"))
        status, live_only = request(server.base, "GET", "/api/scores?live=1")
        self.assertEqual([e["id"] for e in live_only["scores"]], [entry["id"]])
        # The recording as a file, whole or as played: the same game.
        for body in (text, stored):
            status, refused = request(server.base, "POST", "/api/games?name=Ada", body)
            self.assertEqual(status, 409, refused)
        self.assertEqual(request(server.base, "GET", "/api/scores")[1]["total"], 1)
        # The watcher had every line once, in order, then the end; one that comes back after
        # line 9 gets exactly the lines after it.
        self.assertEqual(self.assert_stream(watcher.until_end(), player), end)
        again = Watcher(server.base, game["events"], last_id=9)
        self.addCleanup(again.close)
        self.assertEqual(self.assert_stream(again.until_end(), player, first=10), end)
        self.assertEqual(request(server.base, "GET", "/api/live")[1]["games"], [])
        # The page that lists the games being played.
        for path, kind in (("/live/", "text/html"), ("/live.js", "text/javascript"),
                           ("/words.js", "text/javascript")):
            status, headers, _ = server.request("GET", path)
            self.assertEqual((status, headers["Content-Type"].split(";")[0]), (200, kind))

    def test_watchers_are_told_the_players_time_a_delay_behind_at_most_four_times_a_second(self):
        server = self.server(delay_ms=1000)
        game = self.start(server, "Tic")
        text, _ = make_recording(int(game["seed"]))
        opened = time.monotonic()
        watcher = Watcher(server.base, game["events"])
        self.addCleanup(watcher.close)
        player = Player(server.base, game, text)
        sent = []  # (when it was sent, the time told in it), a batch every 50 ms
        real_send = player.send

        def send(first, last, now=None, **kw):
            sent.append((time.monotonic(), now))
            return real_send(first, last, now=now, **kw)
        player.send = send
        playing = threading.Thread(target=player.play, kwargs={"every": 0.05})
        playing.start()
        heard = []  # (when it came, the event)
        while not heard or heard[-1][1][1] != "end":
            event = watcher.next()
            self.assertIsNotNone(event, "the stream ended before the end")
            heard.append((time.monotonic(), event))
        playing.join(60)
        self.assert_stream([e for _, e in heard], player)
        times = [(when, int(e[2])) for when, e in heard if e[1] == "time"]
        # Not more often than every 250 ms of the server's clock, within the stream's life.
        self.assertLessEqual(len(times), (heard[-1][0] - opened) / 0.25 + 1, times)
        self.assertGreater(len(times), 3)
        # Each was told by a batch sent at least the delay before it came.
        for when, told in times:
            self.assertTrue(any(at <= when - 1.0 and now is not None and now >= told
                                for at, now in sent), (when, told))
        # A watcher back after line 9 is told the time once it has the lines before it.
        again = Watcher(server.base, game["events"], last_id=9)
        self.addCleanup(again.close)
        events = again.until_end()
        self.assert_stream(events, player, first=10)
        self.assertEqual([e[1] for e in events if e[1] != "line"], ["time", "end"])

    def test_a_game_that_breaks_a_rule_is_ranked_without_the_mark_and_says_which(self):
        server = self.server(None, "--live-late", "1500")
        cases = {  # rule: how the player breaks it
            "ahead": dict(at_once=True),
            "late": dict(hold_ms=3500),
            "seed": dict(seed_offset=1),
        }
        results = {}

        def play(rule, how):
            game = self.start(server, "Rule " + rule)
            text, _ = make_recording(int(game["seed"]) + how.pop("seed_offset", 0), player=3)
            player = Player(server.base, game, text)
            results[rule] = (game, player.play(**how))

        threads = [threading.Thread(target=play, args=case) for case in cases.items()]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(set(results), set(cases))
        for rule, (game, answer) in results.items():
            with self.subTest(rule):
                self.assertEqual((answer["live_mark"], answer["broke"]), (False, rule), answer)
                self.assertTrue(answer["broke_why"])
                status, entry = request(server.base, "GET", answer["end"]["entry"])
                self.assertEqual(entry["live"], {"id": game["id"], "mark": False, "broke": rule})
                status, shown = request(server.base, "GET", "/api/live/%d" % game["id"])
                self.assertEqual((shown["broke"], shown["broke_why"]), (rule, answer["broke_why"]))
        self.assertEqual(request(server.base, "GET", "/api/scores")[1]["total"], 3)
        self.assertEqual(request(server.base, "GET", "/api/scores?live=1")[1]["total"], 0)

    def test_each_refusal_of_a_batch_has_its_status_and_changes_nothing(self):
        server = self.server(None, "--live-watchers", "1")
        game = self.start(server, "Bo")
        text, _ = make_recording(int(game["seed"]))
        player = Player(server.base, game, text)
        self.assertEqual(player.send(0, 3)[0], 200)  # the comment, floor and seed: time 0
        url = "/api/live/%d/lines" % game["id"]
        auth = {"Authorization": "Bearer " + game["key"]}
        cases = [
            ("no key", 401, {"from": 3, "lines": ["wait 1"]}, {}),
            ("a wrong key", 401, {"from": 3, "lines": ["wait 1"]}, {"Authorization": "Bearer " + "0" * 64}),
            ("a gap", 409, {"from": 4, "lines": ["wait 1"]}, auth),
            ("a changed line", 409, {"from": 2, "lines": ["rng seed 5", "wait 1"]}, auth),
            ("not a line", 400, {"from": 3, "lines": ["wait 1", "jump 3"]}, auth),
            ("no fair line", 422, {"from": 3, "lines": ["rng fixed 0.5"]}, auth),
            ("a line end", 400, {"from": 3, "lines": ["wait 1\nkey 32"]}, auth),
            ("no from", 400, {"lines": ["wait 1"]}, auth),
            ("too many lines", 413, {"from": 3, "lines": ["wait 1"] * 5000}, auth),
            ("not JSON", 400, "wait 1", auth),
        ]
        for why, status, body, headers in cases:
            with self.subTest(why):
                got, answer = request(server.base, "POST", url,
                                      body if isinstance(body, str) else json.dumps(body), headers)
                self.assertEqual(got, status, answer)
                self.assertIn("error", answer)
                if status == 409:
                    self.assertEqual(answer["acked"], 3)
        self.assertEqual(request(server.base, "GET", "/api/live/%d" % game["id"])[1]["lines"], 3)
        self.assertEqual(request(server.base, "POST", "/api/live/999/lines", "{}", auth)[0], 404)
        # The game goes on from where it was, and takes one watcher.
        first = Watcher(server.base, game["events"])
        self.addCleanup(first.close)
        second = Watcher(server.base, game["events"])
        self.addCleanup(second.close)
        self.assertEqual((first.status, second.status), (200, 503))
        self.assertEqual(player.play()["live_mark"], True)

    def test_a_game_whose_player_is_gone_ends_abandoned_and_is_not_ranked(self):
        server = self.server(None, "--live-abandon", "1", "--live-games", "1")
        game = self.start(server, "Gone")
        status, full = request(server.base, "POST", "/api/live?name=Other")
        self.assertEqual(status, 503, full)
        text, _ = make_recording(int(game["seed"]))
        player = Player(server.base, game, text)
        player.play(until_line=12)
        watcher = Watcher(server.base, game["events"])
        self.addCleanup(watcher.close)
        end = self.assert_stream(watcher.until_end(), player)
        self.assertEqual((end["ended"], end["entry"], end["rank"]), ("abandoned", None, None))
        self.assertEqual(request(server.base, "GET", "/api/scores")[1]["total"], 0)
        self.assertEqual(player.send(12, 14)[0], 409)
        self.assertEqual(request(server.base, "POST", "/api/live?name=Other")[0], 201)

    def test_a_server_killed_mid_game_loses_no_acknowledged_line_and_the_game_goes_on(self):
        db = Database(ARGS.database)
        server = self.server(db)
        game = self.start(server, "Kim")
        text, made = make_recording(int(game["seed"]))
        player = Player(server.base, game, text)
        half = len(player.lines) // 2
        player.play(until_line=half)
        watcher = Watcher(server.base, game["events"])
        self.addCleanup(watcher.close)
        seen = []
        while len(seen) < half:
            event = watcher.next()
            if event[1] == "line":
                seen.append(event)
        server.process.send_signal(signal.SIGKILL)
        server.process.wait(60)
        self.assertEqual(db.query("SELECT COUNT(*) FROM live_lines"), [(str(half),)])
        restarted = self.server(db)
        player.bases = [restarted.base]
        # The client resends what it is not sure of: the table takes each line once.
        status, answer = player.send(half - 4, player.due(player.elapsed_ms()))
        self.assertEqual(status, 200, answer)
        if not answer["ended"]:
            answer = player.play()
        self.assertEqual((answer["live_mark"], answer["end"]["score"]), (True, made["score"]), answer)
        # The watcher comes back where it was.
        again = Watcher(restarted.base, game["events"], last_id=seen[-1][0])
        self.addCleanup(again.close)
        self.assert_stream(again.until_end(), player, first=half)

    def test_two_servers_one_game_played_through_both_and_watched_on_the_other(self):
        self.assertEqual(ARGS.database, "postgresql", "servers share a table on PostgreSQL")
        db = Database("postgresql")
        a, b = self.server(db), self.server(db)
        game = self.start(a, "Duo")
        text, made = make_recording(int(game["seed"]))
        on_b = Watcher(b.base, game["events"])
        self.addCleanup(on_b.close)
        list_on_b = Watcher(b.base, "/api/live/events")
        self.addCleanup(list_on_b.close)
        player = Player(a.base, game, text)
        player.bases = [a.base, b.base]  # batches to either server, in turn
        answer = player.play(twice=True)
        self.assertEqual(answer["live_mark"], True, answer)
        self.assertEqual(self.assert_stream(on_b.until_end(), player)["score"], made["score"])
        while True:  # the list on B showed the game while it was played
            event = list_on_b.next()
            if any(g["id"] == game["id"] for g in json.loads(event[2])["games"]):
                break
        self.assertEqual(request(b.base, "GET", "/api/scores?live=1")[1]["total"], 1)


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
