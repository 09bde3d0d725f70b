#!/usr/bin/env python3
"""`make bench`: QUORVAX against the least a Qt program costs, measured in one run.

    bench/run_bench.py [--build DIR] [--launches N] [--seconds S] [--rounds R]

The runner replays one virtual hour of play at the nominal periods (Ufo_mov's 1 ms
included), and runs an empty script (one dump) beside /bin/true, the least any program costs
to start and end. Its reader's memory: the peak resident memory of the runner on three 50 MB
scripts (`wait 1` lines, blank lines, and a recording's keys and waits), less its peak on
the empty script, per byte of script. The frame renderer draws the title and a play field
beside the least any frame costs, filling and copying its pixels once. The game and a bare
Qt 6 window with the same menu bar (quorvax-bare) run in one private Xvfb: the time from
starting each program to its window being mapped, its resident memory, its CPU time and the
wake-ups of its main thread over S seconds on the title screen and on the score table (the
bare window idle), and its CPU time in play against the bare window repainting every 16 ms
(the two side by side over the same seconds). The wake-ups on the title screen again with a
gamepad connected (a virtual one, attached through SDL: quorvax-pad-title --pad) beside the
same game with none, at most one a read every 16 ms. A wake-up is a voluntary context switch: the
thread went to sleep and something woke it. Prints one table, each figure a median of
several runs; every figure comes from this run on this machine, so the ratios hold even
where the machine is busy.
"""
import argparse
import json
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


MEMORY_SCRIPT_BYTES = 50_000_000


def memory_scripts():
    """The reader's three 50 MB scripts: each a name and a function that makes its text."""
    def wait():
        return "wait 1\n" * (MEMORY_SCRIPT_BYTES // len("wait 1\n"))

    def blank():
        return "\n" * MEMORY_SCRIPT_BYTES

    def recording():
        # A recording's shape: its comment, floor and seed, then keys as the hour's player
        # types them with waits of a frame or a few between, and its dump at the end.
        lines = ["# quorvax bench recording", "floor 16", "rng seed 1"]
        keys = [54, 54, 32, 52, 52, 32]
        size = sum(len(line) + 1 for line in lines)
        step = 0
        while size < MEMORY_SCRIPT_BYTES:
            for line in (f"key {keys[step % len(keys)]}", "key 13" if step % 40 == 0 else None,
                         "key 103" if step % 400 == 399 else None, f"wait {16 * (1 + step % 7)}"):
                if line is not None:
                    lines.append(line)
                    size += len(line) + 1
            step += 1
        lines.append("dump")
        return "\n".join(lines) + "\n"

    return [("`wait 1` lines", wait), ("blank lines", blank),
            ("a recording's keys and waits", recording)]


def peak_kib(peak_memory, argv, env):
    """The peak resident memory of argv run to its end, in KiB, its output thrown away."""
    out = subprocess.run([peak_memory, *argv], env=env, stdout=subprocess.PIPE, check=True,
                         text=True).stdout
    return int(out)


def reader_memory(peak_memory, replay):
    """The runner's peak memory on the empty script, and for each 50 MB script its name, size
    and peak, in KiB, one run each (a peak varies little from run to run). Each script is
    written and dropped before the runner starts."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    with tempfile.TemporaryDirectory() as tmp:
        empty = os.path.join(tmp, "empty.txt")
        with open(empty, "w") as f:
            f.write("dump\n")
        base = peak_kib(peak_memory, [replay, empty], env)
        results = []
        for name, make in memory_scripts():
            path = os.path.join(tmp, "script.txt")
            with open(path, "w") as f:
                f.write(make())
            results.append((name, os.path.getsize(path), peak_kib(peak_memory, [replay, path], env)))
            os.remove(path)
    return base, results


def spawn_ms(argv, env):
    """Wall time from spawning argv to reaping it, in ms: no shell, no pipes."""
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env)
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter() - start) * 1000
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench: {' '.join(argv)} failed")
    return elapsed


def replay_hour(replay, runs=5, starts=31):
    """Median wall and CPU time of the runner over the hour; median start-to-exit of the
    runner on an empty script and of /bin/true, launches interleaved."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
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

        hours = [wall(hour) for _ in range(runs)]
        # Standard output to /dev/null for both, through a shell-free spawn.
        null = os.open(os.devnull, os.O_WRONLY)
        saved = os.dup(1)
        os.dup2(null, 1)
        try:
            empties, trues = [], []
            for _ in range(starts):
                empties.append(spawn_ms([replay, empty], env))
                trues.append(spawn_ms(["/bin/true"], env))
        finally:
            os.dup2(saved, 1)
            os.close(saved)
            os.close(null)
    return (statistics.median(h[0] for h in hours), statistics.median(h[1] for h in hours),
            statistics.median(empties), statistics.median(trues))


def render_costs(render_bench, runs=3):
    """The frame renderer's microseconds a frame, title and play, and the least a frame
    costs: medians of several runs of quorvax-render-bench."""
    results = []
    for _ in range(runs):
        out = subprocess.run([render_bench], stdout=subprocess.PIPE, check=True, text=True).stdout
        results.append(json.loads(out))
    return {k: statistics.median(r[k] for r in results) for k in results[0]}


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
    replay = os.path.join(args.build, "src/replay/quorvax-replay")
    render_bench = os.path.join(args.build, "bench/quorvax-render-bench")
    peak_memory = os.path.join(args.build, "bench/quorvax-peak-memory")
    pad_title = os.path.join(args.build, "bench/quorvax-pad-title")
    for path in (game, bare, probe, replay, render_bench, peak_memory, pad_title):
        if not os.access(path, os.X_OK):
            sys.exit(f"bench: {path} is missing; build first")

    print("bench: the runner over one virtual hour ...", file=sys.stderr)
    hour_s, hour_cpu_s, runner_start_ms, true_ms = replay_hour(replay)
    print("bench: the runner's memory on 50 MB scripts ...", file=sys.stderr)
    empty_kib, memories = reader_memory(peak_memory, replay)
    print("bench: the frame renderer ...", file=sys.stderr)
    frame = render_costs(render_bench)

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
        # The title screen with a gamepad connected and without, side by side.
        pads = {"none": [], "pad": []}
        for _ in range(args.rounds):
            without = Program(x, probe, [pad_title])
            with_pad = Program(x, probe, [pad_title, "--pad"])
            time.sleep(3)
            (_, none_wakes), (_, pad_wakes) = cpu_and_wakeups([without.pid, with_pad.pid],
                                                              args.seconds)
            pads["none"].append(none_wakes)
            pads["pad"].append(pad_wakes)
            without.stop()
            with_pad.stop()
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

    def row(measure, game_v, base_v, ratio, target, met):
        verdict = "-" if target == "-" else ("yes" if met else "NO")
        print(f"| {measure} | {game_v} | {base_v} | {ratio} | {target} | {verdict} |")

    load = os.getloadavg()
    print(f"QUORVAX bench: one run on {os.cpu_count()} cores, load {load[0]:.1f} {load[1]:.1f}"
          f" {load[2]:.1f}; CPU in % of one core over {args.seconds:g} s")
    print()
    print("| measure | QUORVAX | baseline (bare Qt window unless named) | ratio | target | met |")
    print("|---|---|---|---|---|---|")
    row("runner: one virtual hour at nominal periods (median of 5)",
        f"{hour_s * 1000:.0f} ms wall", f"{runner_start_ms:.1f} ms (its empty script)",
        f"{multiple:,.0f}x real time", "<= 60 ms (>= 60,000x)", hour_s <= 0.060)
    row("runner: empty script, start to exit (median of 31)", f"{runner_start_ms:.1f} ms",
        f"{true_ms:.1f} ms (/bin/true)", f"{runner_start_ms / true_ms:.2f}x", "<= 3 ms",
        runner_start_ms <= 3)
    for name, size, peak in memories:
        per_byte = (peak - empty_kib) * 1024 / size
        row(f"runner: peak memory per script byte, {size / 1e6:.0f} MB of {name} (one run)",
            f"{per_byte:.2f} B ({peak / 1024:.1f} MiB peak)",
            f"{empty_kib / 1024:.1f} MiB (its empty script)", "-", "<= 2 B", per_byte <= 2)
    row("frame renderer: one title frame (median of 3 x 9 x 2000)", f"{frame['title_us']:.1f} us",
        f"{frame['fill_and_copy_us']:.1f} us (fill and copy)",
        f"{frame['title_us'] / frame['fill_and_copy_us']:.2f}x", "-", True)
    row("frame renderer: one play frame (median of 3 x 9 x 2000)", f"{frame['play_us']:.1f} us",
        f"{frame['fill_and_copy_us']:.1f} us (fill and copy)",
        f"{frame['play_us'] / frame['fill_and_copy_us']:.2f}x", "-", True)
    row(f"time to a mapped window (median of {args.launches})", f"{game_map:.0f} ms",
        f"{bare_map:.0f} ms", f"{game_map / bare_map:.2f}x", "<= 1.05x", game_map <= 1.05 * bare_map)
    row(f"resident memory on the title screen (median of {args.rounds})", f"{game_rss:.1f} MiB", f"{bare_rss:.1f} MiB",
        f"{game_rss / bare_rss:.2f}x", "<= 1.08x", game_rss <= 1.08 * bare_rss)
    row(f"wake-ups a second on the title screen (main thread; bare: idle; median of {args.rounds})",
        f"{title_wakes:.1f}", f"{bare_wakes:.1f}", "-", "<= 1", title_wakes <= 1)
    row(f"wake-ups a second on the score table (main thread; bare: idle; median of {args.rounds})",
        f"{table_wakes:.1f}", f"{bare_wakes:.1f}", "-", "<= 1", table_wakes <= 1)
    none_pad_wakes = statistics.median(pads["none"])
    pad_wakes = statistics.median(pads["pad"])
    row(f"wake-ups a second on the title screen, a gamepad connected (main thread; baseline: "
        f"no pad; median of {args.rounds})", f"{pad_wakes:.1f}", f"{none_pad_wakes:.1f}", "-",
        "<= 62.5 (16 ms); none: <= 1", pad_wakes <= 62.5 and none_pad_wakes <= 1)
    row(f"CPU on the title screen (bare: idle; median of {args.rounds})", f"{title_cpu:.3f} %", f"{bare_idle_cpu:.3f} %",
        "-", "<= 0.05 %", title_cpu <= 0.05)
    row(f"CPU in play (bare: repaint every 16 ms; median of {args.rounds})", f"{play_cpu:.2f} %",
        f"{repaint_cpu:.2f} %", f"{play_ratio:.2f}x", "<= 0.8x", play_ratio <= 0.8)
    print()
    print(f"Runner: CPU time over the hour {hour_cpu_s * 1000:.0f} ms. Title rounds: "
          + ", ".join(f"{t:.3f} %" for t in titles) + "; wake-ups a second, title / score table / bare: "
          + ", ".join(f"{t:.1f} / {s:.1f}" for t, s in zip(wakes["title"], wakes["table"]))
          + " / " + ", ".join(f"{w:.1f}" for w in wakes["bare"]) + ". Play rounds, QUORVAX / bare: "
          + ", ".join(f"{p:.2f} / {r:.2f} %" for p, r in zip(plays, repaints))
          + ". Title wake-ups a second, a pad / none: "
          + ", ".join(f"{p:.1f} / {n:.1f}" for p, n in zip(pads["pad"], pads["none"])) + ".")

if __name__ == "__main__":
    main()
