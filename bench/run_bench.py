#!/usr/bin/env python3
"""`make bench`: QUORVAX against the least a Qt program costs, measured in one run.

    bench/run_bench.py [--build DIR] [--launches N] [--seconds S]

The runner replays one virtual hour of play at the nominal periods (Ufo_mov's 1 ms
included). The game and a bare Qt 6 window with the same menu bar (quorvax-bare) run in one
private Xvfb: the time from starting each program to its window being mapped, its resident
memory, its CPU time and the wake-ups of its main thread over S seconds on the title screen
and on the score table (the bare window idle), and its CPU time in play against the bare
window repainting every 16 ms (the two side by side over the same seconds). A wake-up is a
voluntary context switch: the thread went to sleep and something woke it. Prints one
table; every figure comes from this run on this machine, so the ratios hold even where the
machine is busy.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from xharness import XServer  # noqa: E402

HOUR_MS = 3_600_000


def hour_script():
    """One virtual hour of play: a move or a shot every 50 ms, Return now and then (which
    starts a new game after a game over), and "g" every 20 s to keep the stages coming."""
    lines = ["rng seed 1", "key 13", "key 13"]
    keys = [54, 54, 32, 52, 52, 32]
    t = 0
    step = 0
    while t < HOUR_MS:
        lines.append(f"key {keys[step % len(keys)]}")
        if step % 40 == 0:
            lines.append("key 13")
        if step % 400 == 399:
            lines.append("key 103")
        lines.append("wait 50")
        t += 50
        step += 1
    lines.append("dump")
    return "\n".join(lines) + "\n"


def replay_hour(replay, runs=5):
    """Median wall and CPU time of the runner over the hour; its wall time on an empty script."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    with tempfile.TemporaryDirectory() as tmp:
        hour = os.path.join(tmp, "hour.txt")
        empty = os.path.join(tmp, "empty.txt")
        with open(hour, "w") as f:
            f.write(hour_script())
        with open(empty, "w") as f:
            f.write("dump\n")

        def wall(script):
            cpu_before = os.times()
            start = time.monotonic()
            out = subprocess.run([replay, script], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, check=True).stdout
            elapsed = time.monotonic() - start
            cpu_after = os.times()
            if b'"t": 3600000' not in out:
                sys.exit("bench: the runner did not reach one virtual hour")
            cpu = (cpu_after.children_user - cpu_before.children_user
                   + cpu_after.children_system - cpu_before.children_system)
            return elapsed, cpu

        def wall_empty(script):
            start = time.monotonic()
            subprocess.run([replay, script], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True)
            return time.monotonic() - start

        hours = [wall(hour) for _ in range(runs)]
        empties = [wall_empty(empty) for _ in range(runs)]
    return (statistics.median(h[0] for h in hours), statistics.median(h[1] for h in hours),
            statistics.median(empties))


def start_x():
    """The end-to-end tests' private Xvfb, with an environment that runs Qt programs on it and
    carries no Qt settings of the caller's."""
    x = XServer()
    x.env = {k: v for k, v in x.env.items() if not k.startswith("QT_")}
    x.env["QT_QPA_PLATFORM"] = "xcb"
    return x


def cpu_seconds(pid):
    """CPU time of every thread of pid, from the scheduler's nanosecond count."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total / 1e9


def wakeups(pid):
    """Voluntary context switches of the main thread so far: each one a sleep that ended."""
    with open(f"/proc/{pid}/task/{pid}/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    raise RuntimeError("no voluntary_ctxt_switches")


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmRSS")


def cpu_percent(pids, seconds):
    """Each pid's share of one core over the next `seconds`."""
    return [cpu for cpu, _ in cpu_and_wakeups(pids, seconds)]


def cpu_and_wakeups(pids, seconds):
    """Each pid's share of one core, and its main thread's wake-ups per second, over the
    next `seconds`."""
    before = [(cpu_seconds(p), wakeups(p)) for p in pids]
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    return [(100 * (cpu_seconds(p) - c) / elapsed, (wakeups(p) - w) / elapsed)
            for p, (c, w) in zip(pids, before)]


class Program:
    """A program started on the X server, timed until its first window is mapped."""

    def __init__(self, x, probe, argv):
        watch = subprocess.Popen([probe], env=x.env, stdout=subprocess.PIPE, text=True)
        if watch.stdout.readline().strip() != "ready":
            sys.exit("bench: the map probe did not start")
        start_ms = time.monotonic() * 1000
        self.proc = subprocess.Popen(argv, env=x.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        line = watch.stdout.readline().strip()
        watch.wait()
        if not line:
            self.stop()
            sys.exit(f"bench: {argv[0]} mapped no window within 30 s")
        self.map_ms = float(line) - start_ms
        self.pid = self.proc.pid

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def xdotool(x, *args):
    return subprocess.run(["xdotool", *[str(a) for a in args]], env=x.env, check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout.decode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--launches", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--game", help="another build's game to measure (default: --build's)")
    args = parser.parse_args()
    game = args.game or os.path.join(args.build, "src/ui/quorvax")
    bare = os.path.join(args.build, "bench/quorvax-bare")
    probe = os.path.join(args.build, "bench/quorvax-map-probe")
    replay = os.path.join(args.build, "src/tools/quorvax-replay")
    for path in (game, bare, probe, replay):
        if not os.access(path, os.X_OK):
            sys.exit(f"bench: {path} is missing; build first")

    print("bench: the runner over one virtual hour ...", file=sys.stderr)
    hour_s, hour_cpu_s, runner_start_s = replay_hour(replay)

    x = start_x()
    try:
        print("bench: start-up, memory and CPU in Xvfb ...", file=sys.stderr)
        # Start-up, launches interleaved so that both see the same load; the first of each
        # only warms the caches.
        maps = {"game": [], "bare": []}
        for i in range(args.launches + 1):
            for name, argv in (("game", [game]), ("bare", [bare])):
                p = Program(x, probe, argv)
                time.sleep(0.3)
                p.stop()
                if i > 0:
                    maps[name].append(p.map_ms)

        # Rounds of fresh programs side by side, measured over the same seconds so that both
        # meet the same load: the game on the title screen with the bare window idle, then the
        # game in play with the bare window repainting every 16 ms.
        rss, titles, idles, plays, repaints = [], [], [], [], []
        wakes = {"title": [], "table": [], "bare": []}
        for _ in range(args.rounds):
            g = Program(x, probe, [game])
            b = Program(x, probe, [bare])
            time.sleep(3)
            rss.append((rss_mib(g.pid), rss_mib(b.pid)))
            (title, title_wakes), (idle, idle_wakes) = cpu_and_wakeups([g.pid, b.pid], args.seconds)
            titles.append(title)
            idles.append(idle)
            wakes["title"].append(title_wakes)
            wakes["bare"].append(idle_wakes)
            # Return on the title: the score table, the bare window still idle.
            window = xdotool(x, "search", "--all", "--onlyvisible", "--pid", g.pid, "--name",
                             "^QUORVAX$").split()[0]
            xdotool(x, "windowfocus", "--sync", window)
            xdotool(x, "key", "Return")
            time.sleep(1)
            (_, table_wakes), (_, idle_wakes) = cpu_and_wakeups([g.pid, b.pid], args.seconds)
            wakes["table"].append(table_wakes)
            wakes["bare"].append(idle_wakes)
            b.stop()
            b = Program(x, probe, [bare, "--repaint"])
            # Return on the score table, then the banner's pause.
            xdotool(x, "windowfocus", "--sync", window)
            xdotool(x, "key", "Return")
            time.sleep(1.5)
            play, repaint = cpu_percent([g.pid, b.pid], args.seconds)
            plays.append(play)
            repaints.append(repaint)
            g.stop()
            b.stop()
    finally:
        x.stop()
    game_rss = statistics.median(r[0] for r in rss)
    bare_rss = statistics.median(r[1] for r in rss)
    title_cpu = statistics.median(titles)
    bare_idle_cpu = statistics.median(idles)
    play_cpu = statistics.median(plays)
    repaint_cpu = statistics.median(repaints)
    play_ratio = statistics.median(p / r for p, r in zip(plays, repaints))
    title_wakes = statistics.median(wakes["title"])
    table_wakes = statistics.median(wakes["table"])
    bare_wakes = statistics.median(wakes["bare"])

    game_map = statistics.median(maps["game"])
    bare_map = statistics.median(maps["bare"])
    multiple = HOUR_MS / 1000 / hour_s

    def row(measure, game_v, bare_v, ratio, target, met):
        print(f"| {measure} | {game_v} | {bare_v} | {ratio} | {target} | {'yes' if met else 'NO'} |")

    load = os.getloadavg()
    print(f"QUORVAX bench: one run on {os.cpu_count()} cores, load {load[0]:.1f} {load[1]:.1f}"
          f" {load[2]:.1f}; CPU in % of one core over {args.seconds:g} s")
    print()
    print("| measure | QUORVAX | bare Qt window | ratio | target | met |")
    print("|---|---|---|---|---|---|")
    row("runner: one virtual hour at nominal periods", f"{hour_s * 1000:.0f} ms wall",
        "-", f"{multiple:,.0f}x real time", ">= 20,000x", multiple >= 20000)
    row(f"time to a mapped window (median of {args.launches})", f"{game_map:.0f} ms",
        f"{bare_map:.0f} ms", f"{game_map / bare_map:.2f}x", "<= 1.3x", game_map <= 1.3 * bare_map)
    row(f"resident memory on the title screen (median of {args.rounds})", f"{game_rss:.1f} MiB", f"{bare_rss:.1f} MiB",
        f"{game_rss / bare_rss:.2f}x", "<= 1.2x", game_rss <= 1.2 * bare_rss)
    row(f"wake-ups a second on the title screen (main thread; bare: idle; median of {args.rounds})",
        f"{title_wakes:.1f}", f"{bare_wakes:.1f}", "-", "<= 1", title_wakes <= 1)
    row(f"wake-ups a second on the score table (main thread; bare: idle; median of {args.rounds})",
        f"{table_wakes:.1f}", f"{bare_wakes:.1f}", "-", "<= 1", table_wakes <= 1)
    row(f"CPU on the title screen (bare: idle; median of {args.rounds})", f"{title_cpu:.3f} %", f"{bare_idle_cpu:.3f} %",
        "-", "<= 0.05 %", title_cpu <= 0.05)
    row(f"CPU in play (bare: repaint every 16 ms; median of {args.rounds})", f"{play_cpu:.2f} %",
        f"{repaint_cpu:.2f} %", f"{play_ratio:.2f}x", "<= 1.5x", play_ratio <= 1.5)
    print()
    print(f"Runner start-up alone (an empty script): {runner_start_s * 1000:.0f} ms of the hour's "
          f"{hour_s * 1000:.0f} ms (CPU time {hour_cpu_s * 1000:.0f} ms). Title rounds: "
          + ", ".join(f"{t:.3f} %" for t in titles) + "; wake-ups a second, title / score table / bare: "
          + ", ".join(f"{t:.1f} / {s:.1f}" for t, s in zip(wakes["title"], wakes["table"]))
          + " / " + ", ".join(f"{w:.1f}" for w in wakes["bare"]) + ". Play rounds, QUORVAX / bare: "
          + ", ".join(f"{p:.2f} / {r:.2f} %" for p, r in zip(plays, repaints)) + ".")


if __name__ == "__main__":
    main()
