#!/usr/bin/env python3
"""The score table's figures, each against a baseline measured in the same run:

    bench/scores_bench.py [--build DIR] [--parts verify,load,nginx,busy] ...

verify  verifying a one-hour and a ten-minute recording beside the runner's replay of the same
        text, in one process, side by side (scores_verify_bench): at most 1.2x the replay's
        time for the hour, at least 0.8x the runner's speed for the ten minutes.
load    16 clients sending ten-minute games at once, each from its own loopback address:
        games verified a second and the 99th percentile answer time.
nginx   reads of the best 100: a table filled with 300 real games, and its `GET /api/scores`
        answer written to a file that Debian's nginx serves beside it; wrk on one, then the
        other, with the same threads, connections and seconds: requests a second of each and
        their ratio (target: the table at least half nginx's), latency p50 and p99.
busy    reads while games verify: a reader fetches `GET /api/scores` of the filled table
        every 20 ms, each time on a new connection (--keep-alive: on one kept alive), while 32
        clients, each from its own loopback address, send a one-hour game each at once, until
        all 32 are answered; three times, new games each time. The reads' p50, p99 (target at
        most 50 ms) and max, beside the same reads on the idle table just before, and the
        games' answer times.
live    --live-games games played live at once, each sending a batch of a real recording's
        lines a second, and --live-watchers event streams spread over them, for
        --live-seconds: the p50 and p99 from a batch's sending to each of its lines' arrival at
        a watcher (the table's delay set to 0), beside the baseline of the batches' own answer
        times; the server's RSS and CPU seconds over the run beside the same seconds idle.
players a table of --players-entries entries (default 1,000,000) of --players-players players
        over eight weeks, written as an older layout's SQLite file and upgraded by the server as
        it starts (the time it took is shown): a player's page (`GET /api/players/NAME`) and
        where a player stands this week and of all time (`GET /api/scores?period=…&name=NAME`),
        each for a random player a request on one kept-alive connection, beside the baseline of
        the table's own best 100 at a random offset below 1000 (`GET /api/scores?offset=N`):
        p50 and p99 of each (target: the p99 within the busy part's 50 ms).

Everything talks to 127.0.0.1 only, every wait is bounded, and every process the bench starts
(the servers, nginx, wrk, the recording maker) is stopped when it ends, whatever happens.
nginx runs with its own configuration, prefix, pid file, logs and temporary folders in the
bench's temporary folder, on a free port: a system nginx, if one runs, is neither used nor
touched.
"""

import argparse
import concurrent.futures
import http.client
import json
import math
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "scores"))
from scores_server import ScoresServer  # noqa: E402
from test_live import Watcher  # noqa: E402
from test_shared import third_layout  # noqa: E402

PARTS = ("verify", "load", "nginx", "busy", "live", "players")


def cores():
    return len(os.sched_getaffinity(0))


def percentile(values, p):
    """The nearest-rank percentile of a non-empty list."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)]


class Recordings:
    """Recordings made by quorvax-make-recording into the run's folder, each made once."""

    def __init__(self, maker, folder):
        self.maker = maker
        self.folder = folder

    def path(self, origin, seed, player, minutes):
        path = os.path.join(self.folder, "%s_%d_%d_%dmin.txt" % (origin, seed, player, minutes))
        if not os.path.exists(path):
            # Written aside and renamed: a run cut short leaves no half recording under its name.
            subprocess.run([self.maker, origin, str(seed), str(player), str(minutes), path + ".part"],
                           check=True, capture_output=True, timeout=600)
            os.replace(path + ".part", path)
        return path

    def text(self, origin, seed, player, minutes):
        with open(self.path(origin, seed, player, minutes), "rb") as f:
            return f.read()

    def many(self, plans):
        """The texts of (origin, seed, player, minutes) plans, made on every core at once."""
        with concurrent.futures.ThreadPoolExecutor(max_workers=cores()) as pool:
            return list(pool.map(lambda plan: self.text(*plan), plans))


def send(server, text, name, source="127.0.0.1"):
    """The answer's status, or the name of the error that came instead."""
    try:
        status, _, _ = server.request("POST", "/api/games?name=" + name, text,
                                      {"Content-Type": "text/plain"}, source=source)
        return status
    except (OSError, http.client.HTTPException) as e:
        return type(e).__name__


# --- verify ------------------------------------------------------------------------------

def bench_verify(args, recordings):
    bench = os.path.join(args.build, "tests/scores/scores_verify_bench")
    for minutes, runs, target, what in ((60, 15, 1.2, "one-hour"), (10, 101, 1 / 0.8, "ten-minute")):
        path = recordings.path("window", 99, 7, minutes)
        got = json.loads(subprocess.run([bench, path, str(runs)], check=True, capture_output=True,
                                        text=True, timeout=900).stdout)
        ratio = got["verify_ms"] / got["replay_ms"]
        print("verify a %s recording: %.2f ms, the runner's replay %.2f ms: %.2fx its time "
              "(target <= %.2f), %.2fx its speed"
              % (what, got["verify_ms"], got["replay_ms"], ratio, target, 1 / ratio))


# --- load --------------------------------------------------------------------------------

def bench_load(args, recordings, folder):
    games = recordings.many([("window" if (c + g) % 2 else "page", 1000 + c, g + 1, 10)
                             for c in range(args.clients) for g in range(args.games)])
    games = [games[c * args.games:(c + 1) * args.games] for c in range(args.clients)]
    server = ScoresServer(args.server, database="sqlite:" + os.path.join(folder, "load.sqlite"),
                          extra=["--games-per-minute", "100000"])
    times, statuses, lock = [], {}, threading.Lock()

    def client(c):
        for text in games[c]:
            t0 = time.monotonic()
            status = send(server, text, "bench%d" % c, source="127.0.0.%d" % (2 + c))
            with lock:
                times.append(time.monotonic() - t0)
                statuses[status] = statuses.get(status, 0) + 1

    try:
        server.start()
        threads = [threading.Thread(target=client, args=(c,), daemon=True) for c in range(args.clients)]
        start = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        wall = time.monotonic() - start
    finally:
        server.close()
    verified = statuses.get(201, 0) + statuses.get(409, 0)
    print("%d clients sending 10-minute games at once: %.1f games verified a second (target >= 40), "
          "median answer %.0f ms, 99th percentile %.0f ms (target <= 250); answers %s"
          % (args.clients, verified / wall, percentile(times, 50) * 1000,
             percentile(times, 99) * 1000, dict(sorted(statuses.items(), key=str))))


# --- a filled table, for nginx and busy -------------------------------------------------

def filled_table(args, recordings, folder):
    """A server whose table holds args.fill short games of different players and seeds, sent
    by a few clients with the rate limit raised."""
    plans = [("window" if i % 2 else "page", 3000 + i, 1 + i % 9, args.fill_minutes)
             for i in range(args.fill)]
    texts = recordings.many(plans)
    server = ScoresServer(args.server, database="sqlite:" + os.path.join(folder, "filled.sqlite"),
                          extra=["--games-per-minute", "100000"])
    server.start()
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            statuses = list(pool.map(lambda it: send(server, it[1], "fill%d" % it[0]),
                                     enumerate(texts)))
        if statuses.count(201) != len(texts):
            raise RuntimeError("filling the table: answers %s" % sorted(set(statuses), key=str))
    except BaseException:
        server.close()
        raise
    return server


# --- nginx -------------------------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """Debian's nginx serving one file at one path on a free port of 127.0.0.1, with all its
    files under its own folder: started with `-p`, `-c` and `-e`, in the foreground (`daemon
    off`), in a process group of its own so that its workers go with it."""

    def __init__(self, path, body, workers):
        # A folder of its own, which nginx's workers can enter: run as root they are nobody.
        self.folder = tempfile.mkdtemp(prefix="quorvax_scores_bench_nginx_")
        os.chmod(self.folder, 0o755)
        self.file = os.path.join(self.folder, "body")
        self.body = body
        self.path = path
        self.workers = workers
        self.process = None
        self.port = None

    def config(self, port):
        f = self.folder
        user = "user nobody nogroup;\n" if os.geteuid() == 0 else ""
        return f"""{user}worker_processes {self.workers};
daemon off;
pid {f}/nginx.pid;
error_log {f}/error.log warn;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    client_body_temp_path {f}/body_temp;
    proxy_temp_path {f}/proxy_temp;
    fastcgi_temp_path {f}/fastcgi_temp;
    uwsgi_temp_path {f}/uwsgi_temp;
    scgi_temp_path {f}/scgi_temp;
    sendfile on;
    tcp_nopush on;
    types {{ }}
    default_type "application/json; charset=utf-8";
    server {{
        listen 127.0.0.1:{port};
        location = {self.path} {{ alias {self.file}; }}
        location / {{ return 404; }}
    }}
}}
"""

    def start(self, tries=5):
        with open(self.file, "wb") as f:
            f.write(self.body)
        os.chmod(self.file, 0o644)
        # A free port is only free until someone takes it: try a few.
        for _ in range(tries):
            port = free_port()
            conf = os.path.join(self.folder, "nginx.conf")
            with open(conf, "w") as out:
                out.write(self.config(port))
            self.process = subprocess.Popen(
                ["nginx", "-p", self.folder + "/", "-c", conf, "-e", os.path.join(self.folder, "error.log")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.process.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    self.port = port
                    return self
                except OSError:
                    time.sleep(0.02)
            self.stop()
        with open(os.path.join(self.folder, "error.log"), errors="replace") as log:
            raise RuntimeError("nginx did not start:\n" + log.read())

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)  # fast shutdown: the workers end too
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)  # any worker left behind
        except ProcessLookupError:
            pass
        self.process.wait()
        self.process = None


WRK_REPORT = """done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format('{"requests": %d, "duration_us": %d, "p50_us": %d, "p99_us": %d, '
    .. '"max_us": %d, "errors": %d, "non_2xx": %d}\\n', summary.requests, summary.duration,
    latency:percentile(50), latency:percentile(99), latency.max,
    e.connect + e.read + e.write + e.timeout, e.status))
end
"""


def wrk(args, folder, port, path, label):
    """wrk's figures against 127.0.0.1:port; its whole --latency report kept in the folder."""
    script = os.path.join(folder, "report.lua")
    with open(script, "w") as f:
        f.write(WRK_REPORT)
    done = subprocess.run(
        ["wrk", "-t%d" % args.wrk_threads, "-c%d" % args.wrk_connections,
         "-d%ds" % args.wrk_seconds, "--latency", "-s", script,
         "http://127.0.0.1:%d%s" % (port, path)],
        capture_output=True, text=True, timeout=args.wrk_seconds + 60, check=True)
    with open(os.path.join(folder, "wrk_%s.txt" % label), "w") as f:
        f.write(done.stdout)
    got = json.loads([line for line in done.stdout.splitlines() if line.startswith("{")][-1])
    got["per_second"] = got["requests"] / (got["duration_us"] / 1e6)
    return got


def fetch(port, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.request("GET", path)
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


def bench_nginx(args, server, folder):
    path = "/api/scores"
    status, body = fetch(server.port, path)
    entries = len(json.loads(body)["scores"]) if status == 200 else 0
    if status != 200 or entries != min(100, args.fill):
        raise RuntimeError("GET %s: status %d, %d entries" % (path, status, entries))
    web = Nginx(path, body, cores())
    try:
        web.start()
        if fetch(web.port, path) != (200, body):
            raise RuntimeError("nginx does not serve the table's answer as it is")
        rounds = {"table": [], "nginx": []}
        for r in range(args.wrk_rounds):
            rounds["table"].append(wrk(args, folder, server.port, path, "table%d" % r))
            rounds["nginx"].append(wrk(args, folder, web.port, path, "nginx%d" % r))
    finally:
        web.stop()
        if args.keep:
            print("scores_bench: nginx's files are in " + web.folder)
        else:
            shutil.rmtree(web.folder, ignore_errors=True)
    print("reads of the best %d (%d bytes of JSON), wrk -t%d -c%d -d%ds, %d round(s), table "
          "then nginx (%d workers, the same bytes from a file):"
          % (entries, len(body), args.wrk_threads, args.wrk_connections, args.wrk_seconds,
             args.wrk_rounds, cores()))
    median = {}
    for name, runs in rounds.items():
        median[name] = statistics.median(run["per_second"] for run in runs)
        print("  %-5s %8.0f requests/s (%s), latency p50 %.2f ms, p99 %.2f ms, max %.1f ms; "
              "errors %d, not 2xx %d"
              % (name, median[name], ", ".join("%.0f" % run["per_second"] for run in runs),
                 statistics.median(run["p50_us"] for run in runs) / 1000,
                 statistics.median(run["p99_us"] for run in runs) / 1000,
                 max(run["max_us"] for run in runs) / 1000,
                 sum(run["errors"] for run in runs), sum(run["non_2xx"] for run in runs)))
    print("  the table at %.2fx nginx's requests a second (target >= 0.5)"
          % (median["table"] / median["nginx"]))


# --- busy --------------------------------------------------------------------------------

def listen_overflows():
    """The kernel's count of connections dropped for a full accept queue, over the whole
    machine (its network namespace), or None where it is not to be read."""
    try:
        with open("/proc/net/netstat") as f:
            lines = f.read().splitlines()
        for names, values in zip(lines[::2], lines[1::2]):
            if names.startswith("TcpExt:"):
                return int(values.split()[names.split().index("ListenOverflows")])
    except (OSError, ValueError, IndexError):
        pass
    return None


class Reader:
    """GET /api/scores every `every` seconds (from the start of one read to the next) until
    told to stop: on a new connection each time, or on one kept alive (opened again when the
    server closes it)."""

    def __init__(self, port, every, keep_alive):
        self.port = port
        self.every = every
        self.keep_alive = keep_alive
        self.times = []
        self.statuses = {}
        self.stopping = threading.Event()

    def run(self, until=None, count=None):
        conn = None
        deadline = time.monotonic() + 900  # bounded whatever the server does
        while not self.stopping.is_set() and time.monotonic() < deadline:
            if count is not None and len(self.times) >= count:
                break
            t0 = time.monotonic()
            try:
                if conn is None:
                    conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
                conn.request("GET", "/api/scores")
                r = conn.getresponse()
                r.read()
                status = r.status
                if not self.keep_alive or r.will_close:
                    conn.close()
                    conn = None
            except (OSError, http.client.HTTPException) as e:
                status = type(e).__name__
                if conn is not None:
                    conn.close()
                    conn = None
            self.times.append(time.monotonic() - t0)
            self.statuses[status] = self.statuses.get(status, 0) + 1
            self.stopping.wait(max(0.0, self.every - (time.monotonic() - t0)))
        if conn is not None:
            conn.close()

    def figures(self):
        return ("%d reads, p50 %.1f ms, p99 %.1f ms, max %.1f ms, answers %s"
                % (len(self.times), percentile(self.times, 50) * 1000,
                   percentile(self.times, 99) * 1000, max(self.times) * 1000,
                   dict(sorted(self.statuses.items(), key=str))))


def bench_busy(args, server, recordings):
    n = args.busy_games
    rounds = recordings.many([("window" if i % 2 else "page", 5000 + 1000 * r + i, 1 + i, 60)
                              for r in range(args.busy_rounds) for i in range(n)])
    rounds = [rounds[r * n:(r + 1) * n] for r in range(args.busy_rounds)]
    every = args.read_every_ms / 1000
    idle = Reader(server.port, every, args.keep_alive)
    idle.run(count=args.idle_reads)

    busy = Reader(server.port, every, args.keep_alive)
    times, walls, statuses, lock = [], [], {}, threading.Lock()
    overflows = listen_overflows()
    for r, games in enumerate(rounds):
        go = threading.Barrier(n)

        def client(i):
            go.wait(timeout=60)
            t0 = time.monotonic()
            status = send(server, games[i], "busy%d" % i, source="127.0.0.%d" % (2 + i))
            with lock:
                times.append(time.monotonic() - t0)
                statuses[status] = statuses.get(status, 0) + 1

        clients = [threading.Thread(target=client, args=(i,), daemon=True) for i in range(n)]
        busy.stopping.clear()
        reader = threading.Thread(target=busy.run, daemon=True)
        reader.start()
        start = time.monotonic()
        try:
            for t in clients:
                t.start()
            for t in clients:
                t.join()
        finally:
            busy.stopping.set()
            reader.join()
        walls.append(time.monotonic() - start)
    if overflows is not None:
        overflows = listen_overflows() - overflows
    print("reads of the best %d every %d ms (%s) while %d clients each send a one-hour game at "
          "once, %d time(s):" % (min(100, args.fill), args.read_every_ms,
                                 "one kept-alive connection" if args.keep_alive
                                 else "a new connection each", n, len(rounds)))
    print("  idle table before: " + idle.figures())
    print("  while verifying:   " + busy.figures() + " (target p99 <= 50 ms)")
    print("  the games: all %d answered in %s s, answer times min %.0f ms, median %.0f ms, "
          "max %.0f ms; answers %s"
          % (n, ", ".join("%.2f" % w for w in walls), min(times) * 1000,
             percentile(times, 50) * 1000, max(times) * 1000,
             dict(sorted(statuses.items(), key=str))))
    if overflows is not None:
        print("  connections the kernel dropped for a full accept queue meanwhile (the whole "
              "machine's count): %d" % overflows)


# --- live --------------------------------------------------------------------------------

def process_figures(pid):
    """(RSS in MiB, CPU seconds so far) of a process."""
    with open("/proc/%d/status" % pid) as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) / 1024
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return rss, (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def bench_live(args, recordings):
    server = ScoresServer(args.server, extra=("--games-per-minute", "100000", "--live-delay", "0",
                                              "--live-late", "600000", "--live-games",
                                              str(args.live_games), "--live-watchers",
                                              str(args.live_watchers))).start()
    try:
        seconds = args.live_seconds
        rss_idle, cpu_before = process_figures(server.process.pid)
        time.sleep(seconds)  # the same seconds idle: the baseline
        _, cpu_idle = process_figures(server.process.pid)
        games = []
        for i in range(args.live_games):
            status, _, body = server.json("POST", "/api/live?name=Live%d" % i)
            assert status == 201, body
            games.append(body)
        # Recordings of the drawn seeds, a little longer than the run.
        minutes = "%.3f" % ((seconds + 10) / 60)
        texts = []
        for g in games:
            path = os.path.join(recordings.folder, "live_%s.txt" % g["id"])
            subprocess.run([recordings.maker, "window", g["seed"], "1", minutes, path],
                           check=True, capture_output=True, timeout=600)
            with open(path, "rb") as f:
                texts.append([line for line in f.read().decode().split("\n") if line.strip()])
        sent, answers, arrivals = {}, [], []
        lock = threading.Lock()
        stop = threading.Event()
        _, cpu_start = process_figures(server.process.pid)
        start = time.monotonic()

        def player(g, lines):
            times, t = [], 0
            for line in lines:
                t += int(line.split()[1]) if line.startswith("wait ") else 0
                times.append(t)
            acked = 0
            while not stop.is_set():
                elapsed = (time.monotonic() - start) * 1000
                last = acked
                while last < len(lines) and times[last] <= elapsed:
                    last += 1
                at = time.monotonic()
                with lock:
                    for i in range(acked, last):
                        sent[(g["id"], i)] = at
                body = json.dumps({"from": acked, "lines": lines[acked:last], "now": int(elapsed)})
                status, _, data = server.request("POST", g["lines"], body,
                                                 {"Authorization": "Bearer " + g["key"]})
                answers.append(time.monotonic() - at)
                if status == 200:
                    acked = json.loads(data)["acked"]
                stop.wait(1.0)

        def watcher(g):
            try:
                w = Watcher(server.base, g["events"])
            except OSError:
                return
            w.sock.settimeout(seconds + 30)
            try:
                while not stop.is_set():
                    event = w.next()
                    if event is None:
                        return
                    if event[1] == "line":
                        now = time.monotonic()
                        with lock:
                            at = sent.get((g["id"], int(event[0])))
                        if at is not None:
                            arrivals.append(now - at)
            except OSError:
                pass
            finally:
                w.close()

        threads = [threading.Thread(target=watcher, args=(games[i % len(games)],))
                   for i in range(args.live_watchers)]
        threads += [threading.Thread(target=player, args=(g, t)) for g, t in zip(games, texts)]
        for t in threads:
            t.start()
        stop.wait(seconds)
        rss_live, cpu_live = process_figures(server.process.pid)
        stop.set()
        for t in threads:
            t.join(seconds + 60)
        ms = lambda v: "%.1f ms" % (v * 1000)  # noqa: E731
        print("live: %d games, %d watchers, %d s: %d lines delivered" %
              (len(games), args.live_watchers, seconds, len(arrivals)))
        print("live: batch answer    p50 %s  p99 %s  (baseline)" %
              (ms(percentile(answers, 50)), ms(percentile(answers, 99))))
        if arrivals:
            print("live: send to watcher p50 %s  p99 %s  max %s" %
                  (ms(percentile(arrivals, 50)), ms(percentile(arrivals, 99)), ms(max(arrivals))))
        print("live: RSS %.1f MiB (idle %.1f MiB); CPU %.2f s over the run (idle %.2f s)" %
              (rss_live, rss_idle, cpu_live - cpu_start, cpu_idle - cpu_before))
    finally:
        server.close()


def bench_players(args, folder):
    import random
    import sqlite3
    path = os.path.join(folder, "players.sqlite")
    db = sqlite3.connect(path)
    db.executescript(third_layout("sqlite"))
    rng = random.Random(11)
    now = int(time.time())
    day = 86400
    count, players = args.players_entries, args.players_players

    # Each name's key as the table computes it (its confusable skeleton: "p1" is "pl"'s).
    names = ["p%d" % n for n in range(players)]
    keyed = subprocess.run([os.path.join(args.build, "tests/scores/quorvax-fill-table"), "--keys"],
                           input="\n".join(names) + "\n", capture_output=True, text=True, check=True, timeout=300)
    key_of = dict(zip(names, keyed.stdout.splitlines()))

    def rows():
        for i in range(count):
            when = now - rng.randrange(56 * day)
            stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(when))
            seed = time.strftime("%Y%m%d", time.gmtime(when)) if i % 3 == 0 else str(rng.getrandbits(63))
            name = "p%d" % rng.randrange(players)
            yield (name, key_of[name], rng.randrange(10000) * 10, 1, 60000, seed, "%064x" % i, "%064x" % i, stamp, "bench")
    started = time.monotonic()
    db.executemany("INSERT INTO games (name, name_key, score, stage, length_ms, seed, sha256, game, received,"
                   " version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows())
    db.execute("INSERT INTO names (name_key, name) SELECT DISTINCT name_key, name FROM games")
    db.commit()
    db.close()
    print("players: %d entries of %d players written in %.1f s" % (count, players, time.monotonic() - started))
    started = time.monotonic()
    server = ScoresServer(args.server, database="sqlite:" + path).start()
    print("players: the server upgraded the table to layout 5 and listened in %.1f s" % (time.monotonic() - started))
    try:
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=120)
        kinds = {
            "best 100 at an offset (baseline)": lambda: "/api/scores?limit=100&offset=%d" % rng.randrange(1000),
            "a player's page": lambda: "/api/players/p%d" % rng.randrange(players),
            "where you stand, all time": lambda: "/api/scores?period=all&limit=100&name=p%d" % rng.randrange(players),
            "where you stand, this week": lambda: "/api/scores?period=week&limit=100&name=p%d" % rng.randrange(players),
        }
        for kind, target in kinds.items():
            times = []
            for _ in range(args.players_reads):
                t = time.monotonic()
                asked = target()
                conn.request("GET", asked)
                r = conn.getresponse()
                body = r.read()
                times.append(time.monotonic() - t)
                if r.status != 200:
                    raise RuntimeError("players: %s answered %d: %s" % (asked, r.status, body[:200]))
            print("players: %-34s p50 %6.1f ms  p99 %6.1f ms  max %6.1f ms" % (
                kind, percentile(times, 50) * 1000, percentile(times, 99) * 1000, max(times) * 1000))
        conn.close()
    finally:
        server.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--parts", default=",".join(PARTS),
                        help="which figures, comma-separated, of " + ", ".join(PARTS))
    parser.add_argument("--clients", type=int, default=16, help="load: clients at once")
    parser.add_argument("--games", type=int, default=20, help="load: games each client sends")
    parser.add_argument("--fill", type=int, default=300, help="nginx, busy: games in the table")
    parser.add_argument("--fill-minutes", type=int, default=2, help="nginx, busy: each one's length")
    parser.add_argument("--wrk-threads", type=int, default=2)
    parser.add_argument("--wrk-connections", type=int, default=64)
    parser.add_argument("--wrk-seconds", type=int, default=10)
    parser.add_argument("--wrk-rounds", type=int, default=1,
                        help="nginx: rounds of the table then nginx; medians reported")
    parser.add_argument("--busy-games", type=int, default=32, help="busy: one-hour games at once")
    parser.add_argument("--busy-rounds", type=int, default=3,
                        help="busy: times they are sent, new games each time; reads pooled")
    parser.add_argument("--read-every-ms", type=int, default=20, help="busy: the reader's period")
    parser.add_argument("--idle-reads", type=int, default=100, help="busy: reads of the idle table")
    parser.add_argument("--keep-alive", action="store_true",
                        help="busy: read on one kept-alive connection, not a new one each time")
    parser.add_argument("--live-games", type=int, default=20, help="live: games played at once")
    parser.add_argument("--live-watchers", type=int, default=100, help="live: event streams at once")
    parser.add_argument("--live-seconds", type=int, default=20, help="live: the run's length")
    parser.add_argument("--players-entries", type=int, default=1000000, help="players: entries in the table")
    parser.add_argument("--players-players", type=int, default=100000, help="players: players among them")
    parser.add_argument("--players-reads", type=int, default=300, help="players: reads of each kind")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    parts = [p for p in args.parts.split(",") if p]
    unknown = sorted(set(parts) - set(PARTS))
    if unknown:
        parser.error("unknown part(s) %s; the parts are %s" % (", ".join(unknown), ", ".join(PARTS)))
    if not (1 <= args.live_games <= 100 and 0 <= args.live_watchers <= 1000 and 1 <= args.live_seconds <= 120):
        parser.error("live: 1 to 100 games, 0 to 1000 watchers, 1 to 120 seconds")
    if args.busy_games > 250 or args.clients > 250:
        parser.error("one loopback address a client: at most 250 clients")
    args.server = os.path.join(args.build, "src/scores/quorvax-scores")
    for tool in ("nginx", "wrk") if {"nginx"} & set(parts) else ():
        if shutil.which(tool) is None:
            sys.exit("scores_bench: %s is missing (scripts/setup.sh test installs it)" % tool)

    # SIGTERM ends the run as Ctrl-C does, through the clean-ups below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("scores_bench: stopped"))
    folder = tempfile.mkdtemp(prefix="quorvax_scores_bench_")
    recordings = Recordings(os.path.join(args.build, "tests/scores/quorvax-make-recording"), folder)
    filled = None
    try:
        if "verify" in parts:
            bench_verify(args, recordings)
        if "load" in parts:
            bench_load(args, recordings, folder)
        if "nginx" in parts or "busy" in parts:
            filled = filled_table(args, recordings, folder)
        if "nginx" in parts:
            bench_nginx(args, filled, folder)
        if "busy" in parts:
            bench_busy(args, filled, recordings)
        if "live" in parts:
            bench_live(args, recordings)
        if "players" in parts:
            bench_players(args, folder)
    finally:
        if filled is not None:
            filled.close()
        if args.keep:
            print("scores_bench: the run's files are in " + folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
