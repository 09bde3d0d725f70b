"""The score table's HTTP layer over real connections to 127.0.0.1: clients that trickle their
header or send far too much of it, bodies where none belongs, pipelined requests, the framing of
a body, the headers every answer carries, the origin of a game sent from a page, /metrics, the
files under /play/ and the command line around `serve`.

    test_http.py --server QUORVAX_SCORES [unittest args]
"""

import argparse
import base64
import hashlib
import http.client
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scores_server import ScoresServer, kept  # noqa: E402

ARGS = None


class Answers:
    """The answers on one raw socket, in order, pipelined ones included."""

    def __init__(self, sock):
        self.sock, self.data = sock, b""

    def more(self):
        chunk = self.sock.recv(65536)
        self.data += chunk
        return bool(chunk)

    def next(self, head=False):
        """(status, headers with lower-case names, body) of the next answer (to HEAD: no
        body); None when the server closed the connection before a whole one came."""
        while b"\r\n\r\n" not in self.data:
            if not self.more():
                return None
        top, rest = self.data.split(b"\r\n\r\n", 1)
        lines = top.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
        length = 0 if head else int(headers.get("content-length", "0"))
        self.data = rest
        while len(self.data) < length:
            if not self.more():
                return None
        body, self.data = self.data[:length], self.data[length:]
        return int(lines[0].split()[1]), headers, body


def read_answer(sock):
    return Answers(sock).next()


def closed_by_server(sock, timeout):
    """True once the server has closed the connection (what it sent before is read and
    dropped); False if it is still open after timeout seconds."""
    sock.settimeout(timeout)
    try:
        while sock.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


class Trickle:
    """Connections that each send a request's header one byte at a time, a byte each `every`
    seconds per connection, from one thread, until stopped."""

    def __init__(self, port, count, every):
        self.socks = [socket.create_connection(("127.0.0.1", port), timeout=30) for _ in range(count)]
        self.every, self.stopping = every, threading.Event()
        self.header = b"GET /api/scores HTTP/1.1\r\nHost: x\r\n" + b"X-Slow: " + b"s" * 10000
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        sent = 0
        while not self.stopping.wait(self.every):
            for s in self.socks:
                try:
                    s.send(self.header[sent:sent + 1])
                except OSError:
                    pass
            sent = min(sent + 1, len(self.header) - 1)

    def stop(self):
        self.stopping.set()
        self.thread.join()
        for s in self.socks:
            s.close()


class Http(unittest.TestCase):
    def start(self, *extra):
        server = ScoresServer(ARGS.server, extra=list(extra)).start()
        self.addCleanup(server.close)
        return server

    def raw(self, server, source="127.0.0.1"):
        s = socket.create_connection(("127.0.0.1", server.port), timeout=30, source_address=(source, 0))
        self.addCleanup(s.close)
        return s

    def games(self, server):
        return server.db.query("SELECT id FROM games") if hasattr(server, "db") else None

    def total(self, server):
        status, _, body = server.json("GET", "/api/scores")
        self.assertEqual(status, 200, body)
        return body["total"]

    # -- Slow and greedy clients -------------------------------------------------------------

    def test_clients_trickling_their_headers_keep_no_one_waiting_and_get_one_deadline(self):
        # 130 connections, each a header byte every second: more than today's 128 threads.
        # Another client is answered while every one of them is still open and unanswered.
        server = self.start("--read-timeout", "120")
        trickle = Trickle(server.port, 130, 1.0)
        self.addCleanup(trickle.stop)
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
        conn.request("GET", "/api/scores")
        self.assertEqual(conn.getresponse().status, 200)
        conn.close()
        for s in trickle.socks:
            s.setblocking(False)
            with self.assertRaises(BlockingIOError):
                s.recv(1)
        trickle.stop()
        # The header's deadline is for the whole header, however it is cut: a byte every
        # 0.2 s keeps no connection past it.
        server = self.start("--read-timeout", "2")
        trickle = Trickle(server.port, 3, 0.2)
        self.addCleanup(trickle.stop)
        for s in trickle.socks:
            self.assertTrue(closed_by_server(s, 30), "a trickling client was kept past the deadline")

    def test_headers_past_their_limit_are_refused_431_and_the_rest_unread(self):
        server = self.start()
        s = self.raw(server)
        sent = []

        def send():
            try:
                s.sendall(b"GET /api/scores HTTP/1.1\r\nHost: x\r\n")
                for i in range(10000):
                    s.sendall(b"X-Big-%d: %s\r\n" % (i, b"h" * 8000))
                    sent.append(i)
            except OSError:
                pass  # the server has closed it

        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        status, headers, body = read_answer(s)
        self.assertEqual(status, 431, body)
        self.assertIn("headers are over 16 KiB", json.loads(body)["error"])
        self.assertEqual(headers["connection"], "close")
        self.assertTrue(closed_by_server(s, 30))
        sender.join(60)
        self.assertLess(len(sent), 10000, "the server read every header")
        # An address past its limit is 414, whatever the headers after it.
        s = self.raw(server)
        s.sendall(b"GET /api/scores?x=" + b"a" * 5000 + b" HTTP/1.1\r\nHost: x\r\n\r\n")
        status, _, body = read_answer(s)
        self.assertEqual(status, 414, body)
        self.assertEqual(self.total(server), 0)

    def test_a_body_where_none_belongs_is_refused_unread(self):
        server = self.start()
        cases = [
            # method, path, status, a part of the error
            ("POST", "/api/scores", 405, "method not allowed"),
            ("PUT", "/api/games", 405, "method not allowed"),
            ("POST", "/nowhere", 404, "no such page"),
            ("GET", "/api/scores", 413, "takes no body"),
            ("GET", "/api/challenge", 413, "takes no body"),
        ]
        for method, path, status, part in cases:
            with self.subTest(method + " " + path):
                s = self.raw(server)
                # Claims 100 MB, sends none of it: an answer now shows it was not waited for.
                s.sendall(b"%s %s HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n"
                          % (method.encode(), path.encode()))
                got, headers, body = read_answer(s)
                self.assertEqual(got, status, body)
                self.assertIn(part, json.loads(body)["error"])
                self.assertEqual(headers["connection"], "close")
                self.assertTrue(closed_by_server(s, 30))

    def test_pipelined_requests_are_answered_in_order(self):
        server = self.start()
        s = self.raw(server)
        s.sendall(b"GET /api/challenge HTTP/1.1\r\nHost: x\r\n\r\n"
                  b"GET /api/games/424242 HTTP/1.1\r\nHost: x\r\n\r\n"
                  b"POST /api/games?name=x HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcd"
                  b"HEAD /api/scores HTTP/1.1\r\nHost: x\r\n\r\n"
                  b"GET /api/scores HTTP/1.1\r\nHost: x\r\n\r\n")
        answers = Answers(s)
        status, _, body = answers.next()
        self.assertEqual((status, "seed" in json.loads(body)), (200, True))
        status, _, body = answers.next()
        self.assertEqual((status, json.loads(body)["error"]), (404, "no game 424242"))
        status, _, body = answers.next()
        self.assertEqual(status, 400, body)  # replayed: not a script
        status, headers, body = answers.next(head=True)
        self.assertEqual((status, body), (200, b""))
        head_length = int(headers["content-length"])
        status, headers, body = answers.next()
        self.assertEqual((status, json.loads(body)["total"]), (200, 0))
        self.assertEqual(len(body), head_length)

    def test_a_body_framed_two_ways_is_refused_400_and_closed(self):
        server = self.start("--games-per-minute", "1000")
        framings = [
            ("two lengths that differ", b"Content-Length: 4\r\nContent-Length: 40\r\n"),
            ("a list of lengths that differ", b"Content-Length: 4, 40\r\n"),
            ("a length and chunks", b"Content-Length: 4\r\nTransfer-Encoding: chunked\r\n"),
            ("chunks and a length", b"Transfer-Encoding: chunked\r\nContent-Length: 4\r\n"),
            ("another coding", b"Transfer-Encoding: gzip\r\n"),
            ("a length that is not a number", b"Content-Length: 4x\r\n"),
        ]
        for what, headers in framings:
            with self.subTest(what):
                s = self.raw(server)
                s.sendall(b"POST /api/games?name=x HTTP/1.1\r\nHost: x\r\n" + headers + b"\r\nabcd")
                status, got, body = read_answer(s)
                self.assertEqual(status, 400, body)
                self.assertIn("malformed request", json.loads(body)["error"])
                self.assertEqual(got["connection"], "close")
                self.assertTrue(closed_by_server(s, 30))
        self.assertEqual(self.total(server), 0)

    # -- What every answer says --------------------------------------------------------------

    def test_every_answer_says_nosniff_and_how_long_to_keep_it(self):
        server = self.start("--games-per-minute", "1000")
        path = os.path.join(tempfile.mkdtemp(prefix="quorvax_http_"), "game.txt")
        subprocess.run([ARGS.maker, "page", "61", "2", "2", path], check=True, capture_output=True)
        with open(path, "rb") as f:
            text = f.read()
        status, _, entry = server.json("POST", "/api/games?name=kept", text)
        self.assertEqual(status, 201, entry)
        cases = [
            # method, path, status, Cache-Control
            ("GET", "/api/scores", 200, "no-store"),
            ("GET", "/api/scores?limit=0", 400, "no-store"),
            ("GET", "/api/games/%d" % entry["id"], 200, "no-store"),
            ("GET", "/api/games/%d/recording" % entry["id"], 200, "public, max-age=31536000, immutable"),
            ("HEAD", "/api/games/%d/recording" % entry["id"], 200, "public, max-age=31536000, immutable"),
            ("GET", "/api/games/424242/recording", 404, "no-store"),
            ("GET", "/api/challenge", 200, "no-store"),
            ("GET", "/api/nothing", 404, "no-store"),
            ("DELETE", "/api/games/%d" % entry["id"], 405, "no-store"),
            ("GET", "/play/", 404, "no-store"),
        ]
        for method, path, status, cache in cases:
            with self.subTest(method + " " + path):
                got, headers, body = server.request(method, path)
                self.assertEqual(got, status, body)
                self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
                self.assertEqual(headers["Cache-Control"], cache)
                if method == "HEAD":
                    self.assertEqual(body, b"")
                    self.assertEqual(int(headers["Content-Length"]), len(kept(text)))
                elif status >= 400:
                    self.assertIn("error", json.loads(body))

    def test_each_method_a_path_does_not_take_is_405_with_allow(self):
        server = self.start()
        cases = [
            ("PUT", "/api/games", "POST"),
            ("GET", "/api/games", "POST"),
            ("DELETE", "/api/games/1", "GET, HEAD"),
            ("PUT", "/api/scores", "GET, HEAD"),
            ("POST", "/api/challenge", "GET, HEAD"),
            ("PATCH", "/api/games/1/recording", "GET, HEAD"),
            ("DELETE", "/", "GET, HEAD"),
        ]
        for method, path, allow in cases:
            with self.subTest(method + " " + path):
                status, headers, body = server.request(method, path)
                self.assertEqual(status, 405, body)
                self.assertEqual(headers["Allow"], allow)
                self.assertIn("method not allowed", json.loads(body)["error"])
        status, headers, _ = server.request("PUT", "/api/elsewhere")
        self.assertEqual(status, 404)

    def test_a_game_from_another_sites_page_is_refused_403(self):
        server = self.start("--games-per-minute", "1000", "--allow-origin",
                            "https://mirror.example,http://localhost:9")
        own = "http://127.0.0.1:%d" % server.port
        cases = [
            # Origin (None: a client that is no browser), status
            (None, 400),
            (own, 400),
            ("https://mirror.example", 400),
            ("http://localhost:9", 400),
            ("https://evil.example", 403),
            ("http://127.0.0.1:1", 403),
            ("null", 403),
        ]
        for origin, status in cases:
            with self.subTest(str(origin)):
                headers = {"Content-Type": "text/plain"}
                if origin:
                    headers["Origin"] = origin
                got, _, body = server.request("POST", "/api/games?name=x", b"not a recording", headers)
                self.assertEqual(got, status, body)
                if status == 403:
                    self.assertIn("not from " + origin, json.loads(body)["error"])
        # An origin that is not text is refused as well, its bytes replaced in the answer.
        s = self.raw(server)
        s.sendall(b"POST /api/games?name=x HTTP/1.1\r\nHost: x\r\nOrigin: https://\xff\xfe.example\r\n"
                  b"Content-Length: 4\r\n\r\nabcd")
        status, _, body = read_answer(s)
        self.assertEqual(status, 403, body)
        self.assertIn("not from https://\ufffd\ufffd.example", json.loads(body)["error"])
        self.assertEqual(self.total(server), 0)

    def test_metrics_are_shown_to_the_addresses_allowed_only(self):
        server = self.start("--games-per-minute", "1000", "--metrics-from", "127.0.0.1,10.0.0.0/8")
        server.request("POST", "/api/games?name=x", b"not a recording")
        server.request("GET", "/api/nothing")
        status, headers, body = server.request("GET", "/metrics")
        self.assertEqual(status, 200, body)
        self.assertTrue(headers["Content-Type"].startswith("text/plain; version=0.0.4"))
        text = body.decode()
        for line in ['quorvax_scores_games_refused_total{status="400"} 1',
                     "quorvax_scores_games_verified_total 0",
                     "quorvax_scores_replay_seconds_count 1",
                     "quorvax_scores_replay_queue_depth 0",
                     'quorvax_scores_requests_total{class="4xx"} 2',
                     "quorvax_scores_database_errors_total 0"]:
            self.assertIn(line + "\n", text)
        self.assertRegex(text, r"quorvax_scores_connections_open [1-9]")
        for source in ("127.0.0.2", "127.0.0.3"):
            status, _, body = server.request("GET", "/metrics", source=source)
            self.assertEqual(status, 403, body)
            self.assertIn("--metrics-from", json.loads(body)["error"])

    # -- /play/ --------------------------------------------------------------------------------

    def site(self):
        """A small built site, and beside it a file the site must never show."""
        root = tempfile.mkdtemp(prefix="quorvax_site_")
        site = os.path.join(root, "site")
        os.makedirs(os.path.join(site, "icons"))
        files = {
            "index.html": b"<!doctype html><style>p{}</style><script>var a = 1;</script>"
                          b"<script type=\"application/octet-stream\" id=\"w\">AAAA</script>"
                          b"<script src=\"x.js\"></script>",
            "x.js": b"var b = 2;", "a.css": b"p{}", "core.wasm": b"\0asm\1\0\0\0",
            "icons/i.png": b"\x89PNG\r\n", "icons/i.svg": b"<svg/>",
            "quorvax.webmanifest": b"{}", "data.json": b"{}",
        }
        for name, data in files.items():
            with open(os.path.join(site, name), "wb") as f:
                f.write(data)
        with open(os.path.join(root, "secret.txt"), "wb") as f:
            f.write(b"secret")
        os.symlink(os.path.join(root, "secret.txt"), os.path.join(site, "outside.txt"))
        os.symlink(root, os.path.join(site, "up"))
        return site

    def test_the_site_is_served_with_its_types_and_nothing_outside_it(self):
        server = self.start("--site", self.site())
        types = [
            ("/play/", "text/html; charset=utf-8"), ("/play/index.html", "text/html; charset=utf-8"),
            ("/play/x.js", "text/javascript; charset=utf-8"), ("/play/a.css", "text/css; charset=utf-8"),
            ("/play/core.wasm", "application/wasm"), ("/play/icons/i.png", "image/png"),
            ("/play/icons/i.svg", "image/svg+xml"),
            ("/play/quorvax.webmanifest", "application/manifest+json"),
            ("/play/data.json", "application/json; charset=utf-8"),
        ]
        for path, kind in types:
            with self.subTest(path):
                status, headers, body = server.request("GET", path)
                self.assertEqual((status, headers["Content-Type"]), (200, kind))
                self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
                status, head, nothing = server.request("HEAD", path)
                self.assertEqual((status, nothing), (200, b""))
                self.assertEqual(int(head["Content-Length"]), len(body))
        # The page's policy: its one inline script and style by their hashes, WebAssembly, and
        # nothing inline that it does not name.
        _, headers, _ = server.request("GET", "/play/")
        policy = headers["Content-Security-Policy"]
        script = re.search(r"script-src ([^;]*)", policy).group(1).split()
        self.assertIn("'wasm-unsafe-eval'", script)
        self.assertNotIn("'unsafe-inline'", policy)
        inline = "'sha256-%s'" % base64.b64encode(hashlib.sha256(b"var a = 1;").digest()).decode()
        self.assertEqual(script.count(inline), 1, policy)
        self.assertEqual(len([s for s in script if s.startswith("'sha256-")]), 1, policy)
        self.assertIn("object-src 'none'", policy)
        escapes = ["/play/../secret.txt", "/play/%2e%2e/secret.txt", "/play/icons/..%2fx.js",
                   "/play/icons%2fi.png", "/play/outside.txt", "/play/up/secret.txt",
"/play/nothing.js", "/play/icons", "/play/x.js%00.png",
                   "/play/.%2e/secret.txt"]
        for path in escapes:
            with self.subTest(path):
                s = self.raw(server)
                s.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path.encode())
                status, _, body = read_answer(s)
                self.assertEqual(status, 404, body)
                self.assertNotIn(b"secret", body)

    # -- The command line around serve ---------------------------------------------------------

    def test_serve_that_cannot_listen_creates_no_database(self):
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        self.addCleanup(busy.close)
        folder = tempfile.mkdtemp(prefix="quorvax_scores_")
        path = os.path.join(folder, "table.sqlite")
        done = subprocess.run([ARGS.server, "serve", "--listen", "127.0.0.1:%d" % busy.getsockname()[1],
                               "--database", "sqlite:" + path], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("cannot listen on 127.0.0.1:%d" % busy.getsockname()[1], done.stderr)
        self.assertEqual(os.listdir(folder), [])

    def test_the_keepers_errors_say_how_to_give_what_was_meant(self):
        def run(*args):
            return subprocess.run([ARGS.server] + list(args), capture_output=True, text=True, timeout=60)

        self.assertIn("rename [--database URL] [--] ID NAME", run("--help").stdout)
        self.assertIn("after it is an operand", run("--help").stdout)
        refused = run("rename", "7", "-Ada")
        self.assertEqual(refused.returncode, 2)
        self.assertIn("rename ID -- NAME", refused.stderr)
        for bad in ("0", "9223372036854775808", "99999999999999999999", "x"):
            with self.subTest(bad):
                refused = run("remove", bad)
                self.assertEqual(refused.returncode, 2)
                self.assertIn("from 1 to 9223372036854775807, not '%s'" % bad, refused.stderr)
        # The largest ID is taken, and found missing in an empty table.
        folder = tempfile.mkdtemp(prefix="quorvax_scores_")
        missing = run("remove", "--database", "sqlite:" + os.path.join(folder, "t.sqlite"),
                      "9223372036854775807")
        self.assertEqual(missing.returncode, 1, missing.stderr)
        self.assertIn("there is no game 9223372036854775807", missing.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--maker", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
