#!/usr/bin/env python3
"""Build the Debian packages, install them into this machine's system with apt-get, check the
installed game as a user and a desktop meet it and the score table's service as a player meets
it, then remove them and check nothing is left.

    check_package.py --cpack CPACK --config BUILD/CPackConfig.cmake --version V --source SRC
                     [--maker quorvax-make-recording]

With --maker the build has the score table server, and its package quorvax-scores is checked
too. Installing needs root: without it, or when a quorvax package is already installed (the
test would replace it), the test says why and exits with status 77, which CTest counts as
skipped.
"""

import argparse
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # leave the source tree as it is
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from xharness import PICTURE_TOP, Game, XServer, read_xpm  # noqa: E402

SKIP = 77
APP_ID = "io.github.quorvax.Quorvax"
ICON_SIZES = (16, 32, 48, 64, 128, 256)
INSTALLED = [
    "/usr/bin/quorvax",
    "/usr/bin/quorvax-replay",
    f"/usr/share/applications/{APP_ID}.desktop",
    f"/usr/share/metainfo/{APP_ID}.metainfo.xml",
    "/usr/share/man/man6/quorvax.6.gz",
    "/usr/share/man/man1/quorvax-replay.1.gz",
    "/usr/share/doc/quorvax/copyright",
    "/usr/share/doc/quorvax/changelog.gz",
] + [f"/usr/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in ICON_SIZES]
UNIT = "/lib/systemd/system/quorvax-scores.service"
INSTALLED_SCORES = [
    "/usr/bin/quorvax-scores",
    "/usr/share/man/man1/quorvax-scores.1.gz",
    UNIT,
    "/etc/default/quorvax-scores",
    "/usr/share/doc/quorvax-scores/copyright",
    "/usr/share/doc/quorvax-scores/changelog.gz",
]
STATE = "/var/lib/quorvax-scores"
ARGS = None


def tool(*args, timeout=300, env=None):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True,
                          timeout=timeout, env=env)


def installed_status(package="quorvax"):
    done = tool("dpkg-query", "-W", "-f=${Status}", package)
    return done.stdout.strip() if done.returncode == 0 else ""


def packages():
    return ["quorvax"] + (["quorvax-scores"] if ARGS.maker else [])


def why_not():
    """The reason this machine cannot take the test, or None."""
    if os.geteuid() != 0:
        return "installing a package into the system needs root"
    if not shutil.which("apt-get"):
        return "this system has no apt-get"
    for package in packages():
        if installed_status(package) not in ("", "unknown ok not-installed", "deinstall ok config-files"):
            return f"a {package} package is already installed here, and the test would replace it"
    return None


def unit_command(environment):
    """The unit's ExecStart as systemd expands it: ${NAME} one word, $NAME split at blanks."""
    with open(UNIT) as f:
        line = next(l for l in f if l.startswith("ExecStart="))
    words = []
    for word in line[len("ExecStart="):].split():
        m = re.fullmatch(r"\$\{(\w+)\}|\$(\w+)", word)
        if m and m.group(1):
            words.append(environment.get(m.group(1), ""))
        elif m:
            words += environment.get(m.group(2), "").split()
        else:
            words.append(word)
    return words


def read_defaults(path):
    """KEY=VALUE lines, as systemd's EnvironmentFile= reads them."""
    values = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                key, value = line.split("=", 1)
                values[key] = value
    return values


class Package(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="quorvax-package-")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def build(self):
        done = tool(ARGS.cpack, "-G", "DEB", "--config", ARGS.config, "-B", self.scratch)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        arch = tool("dpkg", "--print-architecture").stdout.strip()
        debs = [os.path.join(self.scratch, f"{p}_{ARGS.version}_{arch}.deb") for p in packages()]
        for deb in debs:
            self.assertTrue(os.path.isfile(deb), os.listdir(self.scratch))
        return debs

    def check_control(self, deb, package="quorvax"):
        def field(name):
            return tool("dpkg-deb", "-f", deb, name).stdout.strip()
        self.assertEqual(field("Package"), package)
        self.assertEqual(field("Version"), ARGS.version)
        # Read from the binaries by dpkg-shlibdeps, with versions.
        depends = [d.strip().split()[0] for d in field("Depends").split(",")]
        libraries = ("libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6",
                     "libsdl2-2.0-0")
        if package == "quorvax-scores":
            libraries = ("libc6", "libstdc++6", "libsoci-core4.0", "libsoci-sqlite3-4.0",
                         "libsoci-postgresql4.0", "libpq5", "init-system-helpers")
            self.assertEqual(field("Recommends"), "")
        else:
            self.assertIn("fonts-ipafont-gothic", field("Recommends"))
        for lib in libraries:
            self.assertIn(lib, depends)
        self.assertIn("(>=", field("Depends"))
        self.assertTrue(field("Homepage").startswith("https://"), field("Homepage"))

    def check_lintian(self, deb):
        """No error, no warning, and no hardening tag at any level, even pedantic ones."""
        done = tool("lintian", "--pedantic", "--display-info", "--display-experimental",
                    "--tag-display-limit", "0", deb)
        tags = [line for line in done.stdout.splitlines() if line[:2] in ("E:", "W:", "I:", "P:", "X:")]
        for line in tags:
            print("lintian:", line)
        self.assertEqual([t for t in tags if t[:2] in ("E:", "W:") or "hardening" in t], [],
                         done.stdout)

    def check_runs(self):
        for program in ("quorvax", "quorvax-replay"):
            done = tool(f"/usr/bin/{program}", "--version")
            self.assertEqual((done.returncode, done.stdout), (0, f"{program} {ARGS.version}\n"))
        # The game found through PATH, as the desktop entry starts it, shows its window and
        # its title picture.
        title = read_xpm(os.path.join(ARGS.source, "src", "assets", "title.xpm"))
        x = XServer()
        try:
            env = dict(x.env, PATH="/usr/bin:/bin", HOME=self.scratch)
            game = Game(x, shutil.which("quorvax", path=env["PATH"]), env=env, cwd=self.scratch)
            try:
                game.wait_for("the title picture", lambda f: f.shows(title, 0, PICTURE_TOP))
            finally:
                game.stop()
        finally:
            x.stop()

    def check_listed_and_valid(self):
        listed = set(tool("dpkg", "-L", "quorvax").stdout.split())
        for path in INSTALLED:
            with self.subTest(path):
                self.assertIn(path, listed)
                self.assertTrue(os.path.isfile(path))
        for args in (("desktop-file-validate", f"/usr/share/applications/{APP_ID}.desktop"),
                     ("appstreamcli", "validate", "--no-net",
                      f"/usr/share/metainfo/{APP_ID}.metainfo.xml")):
            done = tool(*args)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return {os.path.normpath(p) for p in listed}

    def check_service(self):
        """The service answers a player: started by systemd where it runs the machine, else the
        unit's own command line run as a user of its own, as systemd would run it."""
        settings = read_defaults("/etc/default/quorvax-scores")
        self.assertEqual(settings["LISTEN"], "127.0.0.1:8421")
        server = None
        if os.path.isdir("/run/systemd/system"):
            print("systemd runs this machine: the service is started by it")
            done = tool("systemctl", "restart", "quorvax-scores.service")
            self.assertEqual(done.returncode, 0, done.stderr)
            port = 8421
            wait_for_port(port)
        else:
            print("no systemd on this machine: the unit's command line is run as the user "
                  "nobody, in the state folder systemd would make, listening on a free port")
            os.makedirs(STATE, mode=0o700, exist_ok=True)
            shutil.chown(STATE, "nobody", "nogroup")
            settings["LISTEN"] = "127.0.0.1:0"
            command = unit_command(settings)
            self.assertEqual(command[:2], ["/usr/bin/quorvax-scores", "serve"])
            server = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup",
                                       "--clear-groups", "--", *command],
                                      cwd=STATE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      text=True)
            line = server.stdout.readline()  # printed once it listens
            if "serving on http://127.0.0.1:" not in line:
                self.fail("the service did not start: " + line + server.stderr.read())
            port = int(line.rstrip().rstrip("/").rsplit(":", 1)[1])
        try:
            recording = os.path.join(self.scratch, "game.txt")
            made = tool(ARGS.maker, "window", "7", "3", "2", recording)
            self.assertEqual(made.returncode, 0, made.stderr)
            seen = json.loads(made.stdout)
            with open(recording, "rb") as f:
                status, entry = request(port, "POST", "/api/games?name=Packaged", f.read())
            self.assertEqual(status, 201, entry)
            status, got = request(port, "GET", "/api/games/%d" % entry["id"])
            self.assertEqual((status, got["name"], got["score"]), (200, "Packaged", seen["score"]))
        finally:
            if server is not None:
                server.send_signal(signal.SIGTERM)
                status = server.wait(timeout=60)
                self.assertEqual(status, 0, server.stderr.read())
                server.stdout.close()
                server.stderr.close()
            else:
                tool("systemctl", "stop", "quorvax-scores.service")
        if server is not None:
            # The keeper's list, as the service's user, reads what the service stored.
            listed = tool("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                          "/usr/bin/quorvax-scores", "list", "--database", settings["DATABASE"])
            self.assertEqual(listed.returncode, 0, listed.stderr)
            self.assertIn("\tPackaged\n", listed.stdout)

    def test_install_play_and_remove(self):
        debs = self.build()
        self.check_control(debs[0])
        if ARGS.maker:
            self.check_control(debs[1], "quorvax-scores")
        for deb in debs:
            self.check_lintian(deb)

        # Every path in the packages ("./usr/bin/quorvax" -> "/usr/bin/quorvax").
        paths = {os.path.normpath(line.split()[-1].lstrip(".") or "/")
                 for deb in debs for line in tool("dpkg-deb", "-c", deb).stdout.splitlines()}
        paths |= {STATE, "/var/lib/private/quorvax-scores"}
        there_before = {p for p in paths if os.path.lexists(p)}
        self.assertEqual({p for p in there_before if not os.path.isdir(p)}, set(),
                         "files of the packages already on the system")

        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        done = tool("apt-get", "install", "-y", "--no-install-recommends", *debs, env=env)
        try:
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            for package in packages():
                self.assertEqual(installed_status(package), "install ok installed")
            self.check_runs()
            listed = self.check_listed_and_valid()
            if ARGS.maker:
                listed |= {os.path.normpath(p) for p in tool("dpkg", "-L", "quorvax-scores").stdout.split()}
                for path in INSTALLED_SCORES:
                    with self.subTest(path):
                        self.assertIn(path, listed)
                        self.assertTrue(os.path.isfile(path))
                self.check_service()
        finally:
            removed = tool("apt-get", "purge", "-y", *packages(), env=env)
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)

        # Nothing of them is left: their files are gone, and so is every folder they made,
        # the service's table among them.
        for package in packages():
            self.assertIn(installed_status(package), ("", "unknown ok not-installed"))
        left = sorted(p for p in paths | listed
                      if p != "/" and os.path.lexists(p) and p not in there_before)
        self.assertEqual(left, [])


def request(port, method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request(method, path, body=body, headers={"Content-Type": "text/plain"})
        r = conn.getresponse()
        return r.status, json.loads(r.read())
    finally:
        conn.close()


def wait_for_port(port, timeout=60):
    """Until the service takes connections (systemd starts it in the background)."""
    import socket
    import time
    deadline = time.monotonic() + timeout
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
            return
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--cpack", "--config", "--version", "--source"):
        parser.add_argument(name, required=True)
    parser.add_argument("--maker")
    ARGS, rest = parser.parse_known_args()
    reason = why_not()
    if reason:
        print(f"skipped: {reason}")
        sys.exit(SKIP)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
