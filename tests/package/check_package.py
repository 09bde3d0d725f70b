#!/usr/bin/env python3
"""Build the Debian package, install it into this machine's system with apt-get, check the
installed game as a user and a desktop meet it, then remove it and check nothing is left.

    check_package.py --cpack CPACK --config BUILD/CPackConfig.cmake --version V --source SRC

Installing needs root: without it, or when a quorvax package is already installed (the test
would replace it), the test says why and exits with status 77, which CTest counts as skipped.
"""

import argparse
import os
import shutil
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
ARGS = None


def tool(*args, timeout=300, env=None):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True,
                          timeout=timeout, env=env)


def installed_status():
    done = tool("dpkg-query", "-W", "-f=${Status}", "quorvax")
    return done.stdout.strip() if done.returncode == 0 else ""


def why_not():
    """The reason this machine cannot take the test, or None."""
    if os.geteuid() != 0:
        return "installing a package into the system needs root"
    if not shutil.which("apt-get"):
        return "this system has no apt-get"
    if installed_status() not in ("", "unknown ok not-installed", "deinstall ok config-files"):
        return "a quorvax package is already installed here, and the test would replace it"
    return None


class Package(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="quorvax-package-")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def build(self):
        done = tool(ARGS.cpack, "-G", "DEB", "--config", ARGS.config, "-B", self.scratch)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        arch = tool("dpkg", "--print-architecture").stdout.strip()
        deb = os.path.join(self.scratch, f"quorvax_{ARGS.version}_{arch}.deb")
        self.assertTrue(os.path.isfile(deb), os.listdir(self.scratch))
        return deb

    def check_control(self, deb):
        def field(name):
            return tool("dpkg-deb", "-f", deb, name).stdout.strip()
        self.assertEqual(field("Package"), "quorvax")
        self.assertEqual(field("Version"), ARGS.version)
        # Read from the binaries by dpkg-shlibdeps, with versions.
        depends = [d.strip().split()[0] for d in field("Depends").split(",")]
        for lib in ("libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6",
                    "libsdl2-2.0-0"):
            self.assertIn(lib, depends)
        self.assertIn("(>=", field("Depends"))
        self.assertIn("fonts-ipafont-gothic", field("Recommends"))
        self.assertTrue(field("Homepage").startswith("https://"), field("Homepage"))

    def check_lintian(self, deb):
        done = tool("lintian", "--no-tag-display-limit", deb)
        tags = [line for line in done.stdout.splitlines() if line[:2] in ("E:", "W:")]
        for line in tags:
            print("lintian:", line)
        self.assertEqual([t for t in tags if t.startswith("E:")], [], done.stdout)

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

    def test_install_play_and_remove(self):
        deb = self.build()
        self.check_control(deb)
        self.check_lintian(deb)

        # Every path in the package ("./usr/bin/quorvax" -> "/usr/bin/quorvax").
        paths = {os.path.normpath(line.split()[-1].lstrip(".") or "/")
                 for line in tool("dpkg-deb", "-c", deb).stdout.splitlines()}
        there_before = {p for p in paths if os.path.lexists(p)}
        self.assertEqual({p for p in there_before if not os.path.isdir(p)}, set(),
                         "files of the package already on the system")

        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        done = tool("apt-get", "install", "-y", "--no-install-recommends", deb, env=env)
        try:
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertEqual(installed_status(), "install ok installed")
            self.check_runs()
            listed = self.check_listed_and_valid()
        finally:
            removed = tool("apt-get", "purge", "-y", "quorvax", env=env)
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)

        # Nothing of it is left: its files are gone, and so is every folder it made.
        self.assertIn(installed_status(), ("", "unknown ok not-installed"))
        left = sorted(p for p in paths | listed
                      if p != "/" and os.path.lexists(p) and p not in there_before)
        self.assertEqual(left, [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--cpack", "--config", "--version", "--source"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    reason = why_not()
    if reason:
        print(f"skipped: {reason}")
        sys.exit(SKIP)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
