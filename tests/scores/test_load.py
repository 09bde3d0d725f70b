"""The score table under slow and greedy clients at scale, with real tools, on 127.0.0.1 only:
slowhttptest in slow-headers mode and in slow-body mode, 1,000 connections each, and 8
connections each sending 10,000 headers of 8,000 bytes, all at once for a bounded time, while a
probe reads /api/scores every 100 ms. Every probe is answered 200, none kept waiting (their 99th
percentile within 1 s, where a server held by slow clients takes 10 s and more; `make bench` runs
the same with its target of 100 ms, a figure of speed that the machine's load moves), and the
server's resident memory (from /proc) stays within 200 MB. The slow clients run
at the lowest priority (nice 19), in processes of their own: a real attacker's CPU is on other
machines, and slowhttptest spins a core of its own; the probe measures the server, not them.

    test_load.py --server QUORVAX_SCORES [unittest args]

Exits 77 (skipped) without slowhttptest (Debian's slowhttptest: scripts/setup.sh test).
"""

import argparse
import http.client
import os
import resource
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scores_server import ScoresServer  # noqa: E402

ARGS = None
SECONDS = 30           # how long the slow clients run
CONNECTIONS = 1000     # each slowhttptest's
PROBE_EVERY = 0.1
P99_MOST = 1.0         # seconds; --p99-most sets another (make bench: 0.1)
RSS_MOST = 200 << 20   # bytes


def rss(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def greedy_headers(port, results):
    """One connection sending 10,000 headers of 8,000 bytes; the start of what the server
    answered."""
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    answer = b""
    try:
        s.sendall(b"GET /api/scores HTTP/1.1\r\nHost: x\r\n")
        line = b"h" * 8000
        for i in range(10000):
            s.sendall(b"X-Greedy-%d: %s\r\n" % (i, line))
    except OSError:
        pass  # closed by the server, as it should be
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    except OSError:
        pass
    s.close()
    results.append(answer[:12])


class Load(unittest.TestCase):
    def test_slow_and_greedy_clients_keep_the_table_answering_within_its_memory(self):
        # Each slowhttptest and the server hold over a thousand sockets.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        wanted = 3 * CONNECTIONS + 1000
        if hard != resource.RLIM_INFINITY and hard < wanted:
            self.skipTest("the open file limit is %d, under %d" % (hard, wanted))
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))

        server = ScoresServer(ARGS.server, extra=["--read-timeout", "5",
                                                  "--games-per-minute", "1000000"]).start()
        self.addCleanup(server.close)
        base = "http://127.0.0.1:%d" % server.port
        tools = []
        for mode, path in (("-H", "/api/scores"), ("-B", "/api/games?name=slow")):
            tools.append(subprocess.Popen(
                ["slowhttptest", mode, "-c", str(CONNECTIONS), "-r", "250", "-i", "2",
                 "-l", str(SECONDS), "-s", "65536", "-x", "24", "-p", "5", "-v", "1",
                 "-u", base + path],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                preexec_fn=lambda: os.nice(19)))
        tools.append(subprocess.Popen([sys.executable, os.path.abspath(__file__), "--greedy", str(server.port)],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                      preexec_fn=lambda: os.nice(19)))
        for t in tools:
            self.addCleanup(lambda t=t: t.poll() is None and t.kill())

        latencies, statuses, peak = [], [], [0]
        end = time.monotonic() + SECONDS
        while time.monotonic() < end:
            began = time.monotonic()
            conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
            try:
                conn.request("GET", "/api/scores")
                r = conn.getresponse()
                r.read()
                statuses.append(r.status)
            except OSError as e:
                statuses.append(repr(e))
            finally:
                conn.close()
            latencies.append(time.monotonic() - began)
            peak[0] = max(peak[0], rss(server.process.pid))
            time.sleep(max(0.0, PROBE_EVERY - (time.monotonic() - began)))

        outputs = [t.communicate(timeout=120)[0] for t in tools]
        greedy = outputs.pop().split()
        peak[0] = max(peak[0], rss(server.process.pid))
        with open("/proc/%d/stat" % server.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        latencies.sort()
        p50 = latencies[len(latencies) // 2]
        p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))]
        print("probes %d: p50 %.1f ms, p99 %.1f ms, max %.1f ms; server RSS peak %.1f MB, CPU %.1f s; "
              "greedy answers %s" % (len(latencies), p50 * 1e3, p99 * 1e3, latencies[-1] * 1e3,
                                      peak[0] / 2**20, cpu, sorted(set(greedy))))
        status, _, metrics = server.request("GET", "/metrics")
        print("\n".join(l for l in metrics.decode().splitlines() if l and not l.startswith("#")
                        and "bucket" not in l))
        for out in outputs:
            print("\n".join(l for l in out.splitlines() if "service available" in l.lower()
                            or "closed" in l.lower())[-2000:])

        self.assertEqual(set(statuses), {200}, [s for s in statuses if s != 200][:5])
        self.assertLessEqual(p99, ARGS.p99_most)
        self.assertLessEqual(peak[0], RSS_MOST)
        self.assertEqual(greedy, ["431"] * 8)
        self.assertEqual(server.stop(), 0)


def greedy_main(port):
    """8 greedy connections at once; prints the status each was answered."""
    results = []
    threads = [threading.Thread(target=greedy_headers, args=(port, results)) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(" ".join(r[9:12].decode("latin-1") or "none" for r in results))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--server")
    parser.add_argument("--greedy", type=int, help="be the greedy clients of the server on this port")
    parser.add_argument("--p99-most", type=float, default=P99_MOST, help="the probes' bound, seconds")
    ARGS, rest = parser.parse_known_args()
    if ARGS.greedy:
        return greedy_main(ARGS.greedy)
    if shutil.which("slowhttptest") is None:
        print("slowhttptest is missing (scripts/setup.sh test)")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
