#!/usr/bin/env python3
"""The score table's figures: verifying a one-hour recording beside the runner's replay of the
same text (in one process, side by side); 16 clients sending 10-minute games at once, each
from its own loopback address: games verified a second and the 99th percentile answer time;
and the table's listing with 100 recordings of 8 MB stored, for one visitor and for six at
once (--before BINARY measures an older quorvax-scores beside it, in the same run)."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "scores"))
from scores_server import ScoresServer  # noqa: E402


def make(maker, origin, seed, player, minutes, folder):
    path = os.path.join(folder, "%s_%d_%d.txt" % (origin, seed, player))
    subprocess.run([maker, origin, str(seed), str(player), str(minutes), path], check=True,
                   capture_output=True)
    with open(path, "rb") as f:
        return f.read()


def listing_times(server_bin, maker, folder, count, visitors):
    """(ms for one visitor's GET /api/scores, ms for each of `visitors` at once), medians,
    with `count` games stored whose recordings are padded with comments to 8 MB."""
    server = ScoresServer(server_bin, extra=["--games-per-minute", "100000"]).start()
    try:
        line = b"# padding " + b"x" * 60000 + b"\n"
        for i in range(count):
            text = make(maker, "page", 5000 + i, i % 7, 1, folder)
            text += line * ((8 * 1000 * 1000 - len(text)) // len(line))
            status, _, body = server.request("POST", "/api/games?name=big%d" % i, text,
                                             {"Content-Type": "text/plain"})
            if status != 201:
                raise RuntimeError("game %d: %d %s" % (i, status, body[:200]))

        def visit(times):
            t0 = time.monotonic()
            status, _, _ = server.request("GET", "/api/scores")
            times.append(time.monotonic() - t0)
            if status != 200:
                raise RuntimeError("GET /api/scores: %d" % status)

        alone = []
        for _ in range(10):
            visit(alone)
        together, lock = [], threading.Lock()

        def visitor():
            mine = []
            for _ in range(5):
                visit(mine)
            with lock:
                together.extend(mine)
        threads = [threading.Thread(target=visitor) for _ in range(visitors)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return (sorted(alone)[len(alone) // 2] * 1000, sorted(together)[len(together) // 2] * 1000)
    finally:
        server.close()
        shutil.rmtree(os.path.dirname(server.database[len("sqlite:"):]))  # 800 MB


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--clients", type=int, default=16)
    parser.add_argument("--games", type=int, default=20, help="games each client sends")
    parser.add_argument("--before", help="an older quorvax-scores, for the listing beside this one")
    parser.add_argument("--listing-only", action="store_true", help="only the listing's figures")
    args = parser.parse_args()
    maker = os.path.join(args.build, "tests/scores/quorvax-make-recording")
    bench = os.path.join(args.build, "tests/scores/scores_verify_bench")
    server_bin = os.path.join(args.build, "src/scores/quorvax-scores")
    folder = tempfile.mkdtemp(prefix="quorvax_scores_bench_")

    servers = ([("before", args.before)] if args.before else []) + [("this build", server_bin)]
    for label, binary in servers:
        one, six = listing_times(binary, maker, folder, 100, 6)
        print("GET /api/scores with 100 stored 8 MB recordings, %s: %.0f ms for one visitor, "
              "%.0f ms each for 6 at once" % (label, one, six))
    if args.listing_only:
        return

    make(maker, "window", 99, 7, 60, folder)
    hour = os.path.join(folder, "window_99_7.txt")
    got = json.loads(subprocess.run([bench, hour, "15"], check=True, capture_output=True,
                                    text=True).stdout)
    ratio = got["verify_ms"] / got["replay_ms"]
    print("verify a one-hour recording: %.1f ms, quorvax-replay's replay %.1f ms: %.2fx (target <= 1.2)"
          % (got["verify_ms"], got["replay_ms"], ratio))

    games = [[make(maker, "window" if (c + g) % 2 else "page", 1000 + c, g + 1, 10, folder)
              for g in range(args.games)] for c in range(args.clients)]
    server = ScoresServer(server_bin, extra=["--games-per-minute", "100000"]).start()
    times, statuses, lock = [], {}, threading.Lock()

    def client(c):
        for text in games[c]:
            t0 = time.monotonic()
            status, _, _ = server.request("POST", "/api/games?name=bench%d" % c, text,
                                          {"Content-Type": "text/plain"},
                                          source="127.0.0.%d" % (2 + c))
            with lock:
                times.append(time.monotonic() - t0)
                statuses[status] = statuses.get(status, 0) + 1

    threads = [threading.Thread(target=client, args=(c,)) for c in range(args.clients)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.monotonic() - start
    server.close()
    times.sort()
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
    p50 = times[len(times) // 2]
    verified = statuses.get(201, 0) + statuses.get(409, 0)
    print("%d clients sending 10-minute games at once: %.1f games verified a second (target >= 40), "
          "median answer %.0f ms, 99th percentile %.0f ms (target <= 250); answers %s"
          % (args.clients, verified / wall, p50 * 1000, p99 * 1000, dict(sorted(statuses.items()))))


if __name__ == "__main__":
    main()
