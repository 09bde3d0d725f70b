"""The score table server started as a program on a free port of 127.0.0.1, with its own
SQLite file, for the tests and the bench."""

import json
import os
import signal
import socket
import subprocess
import tempfile
import urllib.error
import urllib.request


class ScoresServer:
    def __init__(self, binary, database=None, extra=()):
        self.binary = binary
        self.folder = tempfile.mkdtemp(prefix="quorvax_scores_")
        self.database = database or os.path.join(self.folder, "table.sqlite")
        self.extra = list(extra)
        self.process = None
        self.base = None

    def start(self):
        self.process = subprocess.Popen(
            [self.binary, "serve", "--listen", "127.0.0.1:0",
             "--database", "sqlite:" + self.database] + self.extra,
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
            return r.status, dict(r.getheaders()), r.read()
        finally:
            conn.close()

    def json(self, method, path, body=None, source="127.0.0.1"):
        status, headers, data = self.request(method, path, body,
                                             {"Content-Type": "text/plain"}, source)
        return status, headers, json.loads(data)
