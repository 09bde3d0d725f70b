#!/usr/bin/env python3
"""The score table's figures: verifying a one-hour recording beside the runner's replay of the
same text (in one process, side by side), and 16 clients sending 10-minute games at once, each
from its own loopback address: games verified a second and the 99th percentile answer time."""

import argparse
import json
import os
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--clients", type=int, default=16)
    parser.add_argument("--games", type=int, default=20, help="games each client sends")
    args = parser.parse_args()
    maker = os.path.join(args.build, "tests/scores/quorvax-make-recording")
    bench = os.path.join(args.build, "tests/scores/scores_verify_bench")
    server_bin = os.path.join(args.build, "src/scores/quorvax-scores")
    folder = tempfile.mkdtemp(prefix="quorvax_scores_bench_")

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
