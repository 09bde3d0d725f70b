#!/usr/bin/env python3
"""The score table's figures, each against a baseline measured in the same run:

    bench/scores_bench.py [--build DIR] [--parts verify,load,nginx,busy,live,flood,catchup] ...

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
live    --live-games games (default 200) played live at once, each sending a batch of a real
        recording's lines a second, and --live-watchers event streams (default 2000) spread
        evenly over them, for --live-seconds: from a batch's sending to its last line's
        arrival at one watcher, and at every watcher of its game (target p99 at most 1 s),
        p50, p99 and max, with the table's delay at 0, beside the baseline of the batches' own
        answer times (each stored and committed before it is answered); the server's RSS and
        CPU, and the bench's own CPU (one asyncio loop holds every stream: it must not be what
        is measured), beside the server idle just before.
flood   50 live games each sending its next 5 lines as soon as the last batch is answered,
        for 10 s: the batches stored a second with the table on disk (each commit synced),
        beside the same table in /dev/shm, where a sync costs nothing.
catchup a live game of one hour of play (a real recording, one game the whole hour) and a new
        watcher: the server's CPU time and the wall time from connecting until the watcher has
        the last line (target at most 100 ms of server time), beside the same bytes served by
        the same server as a static file, and an event stream with nothing to catch up.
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
touched. For live the bench raises its soft limit of open files to what the streams take
(never past the hard limit); the server it starts inherits it.
"""

import argparse
import asyncio
import bisect
import concurrent.futures
import http.client
import json
import math
import os
import resource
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
from test_shared import third_layout  # noqa: E402

PARTS = ("verify", "load", "nginx", "busy", "live", "flood", "catchup", "players")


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

def process_memory(pid):
    """(RSS, peak RSS) of a process, in MiB."""
    got = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("VmRSS:", "VmHWM:")):
                got[line.split(":")[0]] = int(line.split()[1]) / 1024
    return got["VmRSS"], got["VmHWM"]


def cpu_seconds(pid):
    """CPU time of every thread of a process so far, from the scheduler's nanosecond count."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total / 1e9


def own_cpu_seconds():
    t = os.times()
    return t.user + t.system


def raise_file_limit(needed):
    """The soft limit of open files raised to `needed` where it is lower (never past the hard
    limit); the servers started afterwards inherit it."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY or soft >= needed:
        return
    if hard != resource.RLIM_INFINITY and hard < needed:
        sys.exit("scores_bench: live needs %d open files, the hard limit is %d (ulimit -Hn)" % (needed, hard))
    resource.setrlimit(resource.RLIMIT_NOFILE, (needed, hard))


def live_lines(path):
    """A recording's lines up to its `menu end` (the game goes on), each with its moment: the
    virtual time after it, when a client may send it."""
    with open(path, "rb") as f:
        lines = [line for line in f.read().decode().split("\n") if line.strip()]
    lines = lines[:lines.index("menu end")] if "menu end" in lines else lines
    moments, t = [], 0
    for line in lines:
        t += int(line.split()[1]) if line.startswith("wait ") else 0
        moments.append(t)
    return lines, moments


def long_game(recordings, seed, seconds, name):
    """One game played the whole time (the maker's one-long-game player) on a drawn seed."""
    path = os.path.join(recordings.folder, name)
    subprocess.run([recordings.maker, "window", seed, "1", "%.4f" % (seconds / 60), path, "one-long-game"],
                   check=True, capture_output=True, timeout=600)
    return live_lines(path)


def start_games(server, count, prefix):
    games = []
    for i in range(count):
        status, _, body = server.json("POST", "/api/live?name=%s%d" % (prefix, i))
        if status != 201:
            raise RuntimeError("POST /api/live: %d %s" % (status, body))
        games.append(body)
    return games


async def http_exchange(reader, writer, request):
    """One request on a kept-alive connection: (status, body, whether the server closes)."""
    writer.write(request)
    head = await reader.readuntil(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    length, closes = 0, False
    for line in head.lower().split(b"\r\n"):
        if line.startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
        closes = closes or line.replace(b" ", b"") == b"connection:close"
    return status, await reader.readexactly(length), closes


class StreamWatcher(asyncio.Protocol):
    """One game's event stream, its text never kept: at each read only the id of the last
    whole event counts, and each batch of the game whose last line it reaches is marked
    delivered to this watcher at that moment."""

    def __init__(self, game_id, path, port, batches):
        self.game_id = game_id
        self.request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAccept: text/event-stream\r\n\r\n"
                        % (path, port)).encode()
        self.batches = batches   # the game's batches: [last line index, sent at, [arrivals]]
        self.delivered = 0       # batches delivered to this watcher
        self.status = asyncio.get_running_loop().create_future()
        self.head = b""
        self.tail = b"\n"
        self.transport = None
        self.lost = False

    def connection_made(self, transport):
        self.transport = transport
        transport.write(self.request)

    def data_received(self, data):
        now = time.monotonic()
        if not self.status.done():
            self.head += data
            if b"\r\n\r\n" not in self.head:
                return
            head, data = self.head.split(b"\r\n\r\n", 1)
            self.status.set_result(int(head.split(b" ", 2)[1]))
        text = self.tail + data
        end = text.rfind(b"\n\n")
        if end < 0:
            self.tail = text
            return
        self.tail = text[end + 1:]  # keeps the "\n" before the next event
        at = text.rfind(b"\nid: ", 0, end)
        if at < 0:
            return
        last = int(text[at + 5:text.index(b"\n", at + 5)])
        while self.delivered < len(self.batches) and self.batches[self.delivered][0] <= last:
            self.batches[self.delivered][2].append(now)
            self.delivered += 1

    def connection_lost(self, exc):
        self.lost = True
        if not self.status.done():
            self.status.set_result("closed")


async def live_load(port, pid, games, plays, watchers_count, seconds):
    """The watchers connected first (a hundred at a time, each answered before the next
    hundred), then every player sending a batch a second for `seconds`, their starts spread
    over the first second; then up to 10 s more for the last batches to reach every watcher."""
    loop = asyncio.get_running_loop()
    batches = {g["id"]: [] for g in games}
    watchers, refused = [], {}
    for first in range(0, watchers_count, 100):
        made = []
        for j in range(first, min(first + 100, watchers_count)):
            g = games[j % len(games)]
            _, w = await loop.create_connection(lambda g=g: StreamWatcher(g["id"], g["events"], port, batches[g["id"]]),
                                                "127.0.0.1", port)
            made.append(w)
        for w in made:
            status = await asyncio.wait_for(w.status, 60)
            if status == 200:
                watchers.append(w)
            else:
                refused[status] = refused.get(status, 0) + 1
                w.transport.close()
    answers, statuses = [], {}
    start = time.monotonic() + 0.2
    stop_at = start + seconds

    async def player(i, g, lines, moments):
        began = start + i / len(games)  # the game's virtual time 0
        auth = ("Authorization: Bearer %s\r\n" % g["key"]).encode()
        head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
                % (g["lines"], port)).encode() + auth
        acked, k, conn = 0, 0, None
        try:
            while began + k < stop_at:
                await asyncio.sleep(max(0.0, began + k - time.monotonic()))
                k += 1
                elapsed = int((time.monotonic() - began) * 1000)
                last = bisect.bisect_right(moments, elapsed)
                body = json.dumps({"from": acked, "lines": lines[acked:last], "now": elapsed}).encode()
                at = time.monotonic()
                if last > acked:
                    batches[g["id"]].append([last - 1, at, []])
                try:
                    if conn is None:
                        conn = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), 30)
                    status, data, closes = await asyncio.wait_for(
                        http_exchange(*conn, head + b"Content-Length: %d\r\n\r\n" % len(body) + body), 30)
                except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError, ValueError) as e:
                    status, closes = type(e).__name__, True
                answers.append(time.monotonic() - at)
                statuses[status] = statuses.get(status, 0) + 1
                if status == 200:
                    acked = json.loads(data)["acked"]
                if closes and conn is not None:
                    conn[1].close()
                    conn = None
        finally:
            if conn is not None:
                conn[1].close()

    lags = []

    async def lag_probe():
        # How late the loop runs a callback due every 10 ms: what the bench itself adds to
        # every time it measures.
        while time.monotonic() < stop_at:
            due = time.monotonic() + 0.01
            await asyncio.sleep(0.01)
            lags.append(time.monotonic() - due)

    before = (own_cpu_seconds(), cpu_seconds(pid), time.monotonic())
    await asyncio.gather(lag_probe(), *(player(i, g, *play) for i, (g, play) in enumerate(zip(games, plays))))
    wall = time.monotonic() - before[2]
    figures = {"client_cpu": (own_cpu_seconds() - before[0]) / wall,
               "server_cpu": (cpu_seconds(pid) - before[1]) / wall, "wall": wall,
               "memory": process_memory(pid)}
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(
            w.delivered < len(w.batches) and not w.lost for w in watchers):
        await asyncio.sleep(0.05)
    lost = sum(w.lost for w in watchers)
    watchers_of = {g["id"]: 0 for g in games}
    for w in watchers:
        w.transport.close()
        watchers_of[w.game_id] += 1
    figures.update(batches=batches, answers=answers, statuses=statuses, refused=refused, lags=lags,
                   watchers=len(watchers), watchers_of=watchers_of, lost=lost)
    return figures


def ms(v):
    return "%.1f ms" % (v * 1000)


def spread(values):
    return "p50 %s, p99 %s, max %s" % (ms(percentile(values, 50)), ms(percentile(values, 99)), ms(max(values)))


def bench_live(args, recordings):
    """The load: games played live at once, each sending a batch a second, and watchers spread
    evenly over them, with the table's delay at 0 (unless told) so that a line is due the
    moment it is stored. The baselines: the batches' own answer times (a batch is stored and
    committed before its answer), and the server's CPU and memory idle just before."""
    games_count, watchers_count, seconds = args.live_games, args.live_watchers, args.live_seconds
    per_game = -(-watchers_count // games_count)
    server = ScoresServer(args.server, extra=(
        "--games-per-minute", "100000", "--live-delay", str(args.live_delay), "--live-late", "600000",
        "--live-games", str(games_count), "--live-watchers", str(max(200, per_game)))).start()
    try:
        pid = server.process.pid
        idle = (cpu_seconds(pid), time.monotonic())
        time.sleep(args.live_idle_seconds)
        idle_cpu = (cpu_seconds(pid) - idle[0]) / (time.monotonic() - idle[1])
        idle_rss = process_memory(pid)[0]
        games = start_games(server, games_count, "Live")
        # A game played the whole time on each drawn seed, a little longer than the run.
        with concurrent.futures.ThreadPoolExecutor(max_workers=cores()) as pool:
            plays = list(pool.map(lambda g: long_game(recordings, g["seed"], seconds + 15, "live_%s.txt" % g["id"]),
                                  games))
        # Bounded whatever the server does: each request and each stream's answer has its own
        # deadline too.
        got = asyncio.run(asyncio.wait_for(live_load(server.port, pid, games, plays, watchers_count, seconds),
                                           seconds + 300))
    finally:
        server.close()
    batches = [b for game in got["batches"].values() for b in game]
    each = [arrival - b[1] for b in batches for arrival in b[2]]
    every, missed = [], 0
    for game_id, game_batches in got["batches"].items():
        count = got["watchers_of"][game_id]
        for b in game_batches if count else ():
            if len(b[2]) == count:
                every.append(max(b[2]) - b[1])
            else:
                missed += 1
    memory = got["memory"]
    print("live: %d games (a batch a second each, %d batches with lines) and %d watchers (%d a game), "
          "%d s; the table's delay %d ms (in the figures below)"
          % (games_count, len(batches), got["watchers"], per_game, seconds, args.live_delay))
    print("live: batch answer (baseline: stored and committed)   %s; answers %s"
          % (spread(got["answers"]), dict(sorted(got["statuses"].items(), key=str))))
    if each:
        print("live: batch sent -> at one watcher (%d deliveries)    %s" % (len(each), spread(each)))
    if every:
        print("live: batch sent -> at every watcher of its game      %s (target p99 <= %d ms%s)"
              % (spread(every), args.live_delay + 1000, ": the delay + 1 s" if args.live_delay else ""))
    print("live: batches not at every watcher 10 s after the run: %d; watchers refused %s, cut off %d"
          % (missed, got["refused"] or "none", got["lost"]))
    print("live: server RSS %.1f MiB (peak %.1f, idle %.1f), CPU %.0f %% of one core (idle %.1f %%); "
          "the bench's client CPU %.0f %% of one core"
          % (memory[0], memory[1], idle_rss, 100 * got["server_cpu"], 100 * idle_cpu, 100 * got["client_cpu"]))
    print("live: the bench's own lateness (a callback due every 10 ms, %d times)   %s; the machine's load "
          "average after the run %.1f on %d cores" % (len(got["lags"]), spread(got["lags"]), os.getloadavg()[0],
                                                      os.cpu_count()))
    if percentile(got["lags"], 99) > 0.05:
        print("live: the bench's own loop ran late (p99 over 50 ms): the machine is busier than the load, and "
              "every time above holds that lateness too")


async def flood(port, games, plays, seconds):
    """Every player sends its next 5 lines as soon as the last batch is answered, for
    `seconds`: the batches answered 200 a second, and the other answers."""
    stop = time.monotonic() + seconds
    statuses = {}

    async def player(g, lines):
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n"
                % (g["lines"], port, g["key"])).encode()
        acked = 0
        try:
            while time.monotonic() < stop and acked < len(lines):
                body = json.dumps({"from": acked, "lines": lines[acked:acked + 5]}).encode()
                status, data, _ = await asyncio.wait_for(
                    http_exchange(reader, writer, head + b"Content-Length: %d\r\n\r\n" % len(body) + body), 30)
                statuses[status] = statuses.get(status, 0) + 1
                if status != 200:
                    break
                acked = json.loads(data)["acked"]
        finally:
            writer.close()

    start = time.monotonic()
    await asyncio.gather(*(player(g, lines) for g, (lines, _) in zip(games, plays)))
    return statuses.get(200, 0) / (time.monotonic() - start), statuses


def bench_live_flood(args, recordings, folder):
    """How many batches a second the table stores when 50 games send as fast as they are
    answered: its table in the run's folder (on disk, each commit synced) beside the same in
    /dev/shm, where a sync costs nothing (the baseline: what the server does besides waiting
    for the disk)."""
    places = [("disk", folder)]
    if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
        places.append(("tmpfs", "/dev/shm"))
    results = []
    for name, where in places:
        db = tempfile.mkdtemp(prefix="quorvax_scores_bench_", dir=where)
        server = ScoresServer(args.server, database="sqlite:" + os.path.join(db, "flood.sqlite"), extra=(
            "--games-per-minute", "100000", "--live-games", "50", "--live-late", "600000")).start()
        try:
            games = start_games(server, 50, "Flood")
            # Half an hour of lines each, more than 10 s of the fastest flood takes.
            with concurrent.futures.ThreadPoolExecutor(max_workers=cores()) as pool:
                plays = list(pool.map(lambda g: long_game(recordings, g["seed"], 1800, "flood_%s_%s.txt" % (name, g["id"])),
                                      games))
            cpu = cpu_seconds(server.process.pid)
            per_second, statuses = asyncio.run(asyncio.wait_for(flood(server.port, games, plays, 10), 120))
            cpu = (cpu_seconds(server.process.pid) - cpu) / 10
        finally:
            server.close()
            shutil.rmtree(db, ignore_errors=True)
        results.append((name, per_second, cpu, statuses))
    print("live flood: 50 games each sending 5 lines as soon as answered, 10 s: "
          + "; ".join("table on %s %.0f batches a second (server CPU %.0f %% of one core, answers %s)"
                      % (name, rate, 100 * cpu, dict(sorted(st.items(), key=str))) for name, rate, cpu, st in results))


def read_stream_to(sock, last_id):
    """Reads an event stream until the event with id last_id has come whole: its bytes."""
    data = bytearray()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        got = sock.recv(1 << 20)
        if not got:
            raise RuntimeError("the stream ended before line %d" % last_id)
        data += got
        end = data.rfind(b"\n\n")
        at = data.rfind(b"\nid: ", 0, end) if end >= 0 else -1
        if at >= 0 and int(data[at + 5:data.index(b"\n", at + 5)]) >= last_id:
            return bytes(data)
    raise RuntimeError("line %d did not come within 60 s" % last_id)


def bench_catch_up(args, recordings, folder):
    """A live game with an hour of lines, and a new watcher: the server's CPU time and the wall
    time from connecting to the last line at the watcher; beside the same bytes served as a
    static file by the same server, and an event stream that has nothing to catch up."""
    site = os.path.join(folder, "site")
    os.makedirs(site, exist_ok=True)
    server = ScoresServer(args.server, extra=("--games-per-minute", "100000", "--site", site)).start()
    try:
        pid = server.process.pid
        game = start_games(server, 1, "Hour")[0]
        lines, _ = long_game(recordings, game["seed"], 3600, "hour_%s.txt" % game["id"])
        sent = 0
        while sent < len(lines):
            batch, size = [], 0
            while sent + len(batch) < len(lines) and len(batch) < 4096 and size < 200_000:
                batch.append(lines[sent + len(batch)])
                size += len(batch[-1]) + 4
            status, _, data = server.request("POST", game["lines"], json.dumps({"from": sent, "lines": batch}),
                                             {"Authorization": "Bearer " + game["key"]})
            answer = json.loads(data) if status == 200 else None
            if answer is None or answer["ended"] is not None:
                raise RuntimeError("sending the hour: %d %s" % (status, data[:200]))
            sent = answer["acked"]
        request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n" % game["events"]).encode()

        def stream():
            with socket.create_connection(("127.0.0.1", server.port), timeout=60) as s:
                s.sendall(request)
                return read_stream_to(s, len(lines) - 1)

        # The first watcher waits out the table's delay; its bytes are the file's.
        body = stream().split(b"\r\n\r\n", 1)[1]
        with open(os.path.join(site, "hour.txt"), "wb") as f:
            f.write(body)
        file_request = b"GET /play/hour.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        empty_request = ("GET %s?from=%d HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n"
                         % (game["events"], len(lines))).encode()

        def static_file():
            with socket.create_connection(("127.0.0.1", server.port), timeout=60) as s:
                s.sendall(file_request)
                data = bytearray()
                while b"\r\n\r\n" not in data or len(data) < data.index(b"\r\n\r\n") + 4 + len(body):
                    got = s.recv(1 << 20)
                    if not got:
                        raise RuntimeError("the file's answer ended early")
                    data += got

        def empty_stream():
            with socket.create_connection(("127.0.0.1", server.port), timeout=60) as s:
                s.sendall(empty_request)
                data = bytearray()
                while b"retry: 1000\n\n" not in data:
                    got = s.recv(65536)
                    if not got:
                        raise RuntimeError("the empty stream ended")
                    data += got

        runs = {"stream": [], "file": [], "empty": []}
        for _ in range(args.catch_up_rounds):
            for name, run in (("stream", stream), ("file", static_file), ("empty", empty_stream)):
                cpu, wall = cpu_seconds(pid), time.monotonic()
                run()
                runs[name].append((cpu_seconds(pid) - cpu, time.monotonic() - wall))
    finally:
        server.close()
    figures = {name: (statistics.median(r[0] for r in rs), max(r[0] for r in rs),
                      statistics.median(r[1] for r in rs), max(r[1] for r in rs)) for name, rs in runs.items()}
    print("catch-up: a live game of one hour (%d lines, %d bytes of events), a new watcher brought to the "
          "present, %d times:" % (len(lines), len(body), args.catch_up_rounds))
    for name, what in (("stream", "the hour's events"), ("file", "the same bytes as a file"),
                       ("empty", "an event stream with nothing to catch up")):
        f = figures[name]
        print("catch-up:   %-42s server CPU median %.1f ms (max %.1f), wall to the last byte median %.1f ms (max %.1f)%s"
              % (what, f[0] * 1000, f[1] * 1000, f[2] * 1000, f[3] * 1000,
                 " (target <= 100 ms of server time)" if name == "stream" else ""))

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
    parser.add_argument("--live-games", type=int, default=200, help="live: games played at once")
    parser.add_argument("--live-watchers", type=int, default=2000, help="live: event streams at once")
    parser.add_argument("--live-seconds", type=int, default=60, help="live: the run's length")
    parser.add_argument("--live-delay", type=int, default=0,
                        help="live: the table's --live-delay in ms, which the delivery times include")
    parser.add_argument("--live-idle-seconds", type=int, default=5, help="live: the server idle before")
    parser.add_argument("--catch-up-rounds", type=int, default=21,
                        help="catchup: new watchers one after another; medians reported")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--players-entries", type=int, default=1000000, help="players: entries in the table")
    parser.add_argument("--players-players", type=int, default=100000, help="players: players among them")
    parser.add_argument("--players-reads", type=int, default=300, help="players: reads of each kind")
    args = parser.parse_args()
    parts = [p for p in args.parts.split(",") if p]
    unknown = sorted(set(parts) - set(PARTS))
    if unknown:
        parser.error("unknown part(s) %s; the parts are %s" % (", ".join(unknown), ", ".join(PARTS)))
    if not (1 <= args.live_games <= 1000 and 0 <= args.live_watchers <= 2000 and 1 <= args.live_seconds <= 600
            and 0 <= args.live_idle_seconds <= 60 and 0 <= args.live_delay <= 10000 and 1 <= args.catch_up_rounds <= 1000):
        parser.error("live: 1 to 1000 games, 0 to 2000 watchers (the server's streams), 1 to 600 seconds, "
                     "0 to 60 idle seconds, a delay of 0 to 10000 ms; catchup: 1 to 1000 rounds")
    if args.busy_games > 250 or args.clients > 250:
        parser.error("one loopback address a client: at most 250 clients")
    args.server = os.path.join(args.build, "src/scores/quorvax-scores")
    for tool in ("nginx", "wrk") if {"nginx"} & set(parts) else ():
        if shutil.which(tool) is None:
            sys.exit("scores_bench: %s is missing (scripts/setup.sh test installs it)" % tool)

    if "live" in parts:
        # A socket each: the watchers, the players, the server's own files; both sides here.
        raise_file_limit(2 * (args.live_watchers + args.live_games) + 512)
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
        if "flood" in parts:
            bench_live_flood(args, recordings, folder)
        if "catchup" in parts:
            bench_catch_up(args, recordings, folder)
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
