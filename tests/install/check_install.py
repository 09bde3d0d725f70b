#!/usr/bin/env python3
"""Install the built game into a temporary prefix and check it as a desktop would see it.

    check_install.py --cmake CMAKE --build BUILD_DIR --source SOURCE_DIR [unittest args]
"""

import argparse
import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from xpm import read_xpm  # noqa: E402
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from png import decode_png  # noqa: E402

APP_ID = "io.github.quorvax.Quorvax"
ICON_SIZES = (16, 32, 48, 64, 128, 256)
CMAKE = BUILD = SOURCE = None


def read_png(path):
    """(width, height, rows of (r, g, b, a)) of an 8-bit RGB or RGBA, non-interlaced PNG."""
    with open(path, "rb") as f:
        return decode_png(f.read(), path)


def png_size(path):
    """(width, height) from a PNG file's header."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ValueError(f"{path}: not a PNG")
    return struct.unpack(">II", head[16:24])


def tool(*args):
    return subprocess.run(args, capture_output=True, text=True)


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="quorvax-install-")
        done = tool(CMAKE, "--install", BUILD, "--prefix", cls.prefix)
        if done.returncode != 0:
            shutil.rmtree(cls.prefix, True)
            raise AssertionError(f"cmake --install failed:\n{done.stdout}{done.stderr}")
        cls.share = os.path.join(cls.prefix, "share")
        cls.desktop_path = os.path.join(cls.share, "applications", APP_ID + ".desktop")
        cls.metainfo_path = os.path.join(cls.share, "metainfo", APP_ID + ".metainfo.xml")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, True)

    def desktop(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(self.desktop_path, encoding="utf-8")
        return entry["Desktop Entry"]

    def test_the_game_is_in_bin(self):
        path = os.path.join(self.prefix, "bin", "quorvax")
        self.assertTrue(os.path.isfile(path) and os.access(path, os.X_OK), path)

    def test_the_gamepad_module_is_where_the_game_looks(self):
        # Installed in the game's own library folder; the game holds the path there from its
        # program folder, so it finds it under any prefix.
        found = [os.path.join(d, f) for d, _, files in os.walk(self.prefix) for f in files
                 if f == "quorvax-pads.so"]
        self.assertEqual(len(found), 1, found)
        module_dir = os.path.dirname(found[0])
        self.assertEqual(module_dir.split(os.sep)[-2:], ["quorvax", "pads"])
        relative = os.path.relpath(module_dir, os.path.join(self.prefix, "bin"))
        # The path is a string of the program's, in UTF-16 as Qt keeps its literals.
        with open(os.path.join(self.prefix, "bin", "quorvax"), "rb") as f:
            found = f"/{relative}/".encode("utf-16-le") in f.read()
        self.assertTrue(found, f"the game does not look in {relative}")

    def test_the_metadata_files_validate(self):
        for args in (("desktop-file-validate", self.desktop_path),
                     ("appstreamcli", "validate", "--no-net", "--strict", self.metainfo_path)):
            with self.subTest(args[0]):
                done = tool(*args)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                if args[0] == "desktop-file-validate":  # it warns on stdout with status 0
                    self.assertEqual(done.stdout.strip(), "")

    def test_the_desktop_entry_launches_the_installed_game_with_its_icon(self):
        d = self.desktop()
        self.assertEqual(d["Type"], "Application")
        self.assertEqual(d["Name"], "QUORVAX")
        self.assertEqual(d["Categories"], "Game;ArcadeGame;")
        self.assertEqual(d["Exec"].split()[0], "quorvax")
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, "bin", d["Exec"].split()[0])))
        self.assertEqual(d["Icon"], APP_ID)
        self.assertEqual(d["StartupWMClass"], "quorvax")  # the window's WM_CLASS

    def test_the_metainfo_names_the_same_application(self):
        root = ET.parse(self.metainfo_path).getroot()
        self.assertEqual(root.get("type"), "desktop-application")
        self.assertEqual(root.findtext("id"), APP_ID)
        self.assertEqual(root.findtext("name"), "QUORVAX")
        self.assertEqual(root.find("launchable[@type='desktop-id']").text, APP_ID + ".desktop")
        self.assertEqual([b.text for b in root.iter("binary")], ["quorvax"])
        self.assertTrue(root.find("description/p").text.strip())
        self.assertIsNotNone(root.find("content_rating"))
        self.assertTrue(root.findall("releases/release"))

    def test_screenshots_are_the_committed_ones(self):
        # Each URL points into the repository; the file must be there, at the stated size.
        images = ET.parse(self.metainfo_path).getroot().findall("screenshots/screenshot/image")
        self.assertGreaterEqual(len(images), 2)
        for image in images:
            with self.subTest(image.text):
                self.assertTrue(image.text.startswith("https://"))
                path = os.path.join(SOURCE, image.text.split("/main/", 1)[1])
                self.assertTrue(os.path.isfile(path), path)
                size = (int(image.get("width")), int(image.get("height")))
                self.assertEqual(png_size(path), size)

    def test_icons_at_every_size_show_the_top_row_enemy(self):
        sprite = read_xpm(os.path.join(SOURCE, "src", "assets", "teki1.xpm"))
        sh, sw = len(sprite), len(sprite[0])
        for size in ICON_SIZES:
            with self.subTest(size=size):
                path = os.path.join(self.share, "icons", "hicolor", f"{size}x{size}", "apps",
                                    APP_ID + ".png")
                w, h, rows = read_png(path)
                self.assertEqual((w, h), (size, size))
                self.assertTrue(all(p[3] == 255 for r in rows for p in r), "not opaque")
                self.assertEqual(rows[0][0][:3], (0, 0, 0), "not on the black field")
                if size >= 48:
                    # The sprite itself, centred, each of its pixels a k x k block.
                    k = (size * 7 // 8) // sw
                    left, top = (size - sw * k) // 2, (size - sh * k) // 2
                    shown = [[rows[top + y * k + dy][left + x * k + dx]
                              for x in range(sw) for dx in range(k)]
                             for y in range(sh) for dy in range(k)]
                    wanted = [[sprite[y][x] for x in range(sw) for _ in range(k)]
                              for y in range(sh) for _ in range(k)]
                    self.assertEqual(shown, wanted)
                else:
                    # Too small for the whole sprite twice over: its colours, filling the icon.
                    self.assertEqual({p for r in rows for p in r},
                                     {p for r in sprite for p in r})


def main():
    global CMAKE, BUILD, SOURCE
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    args, rest = parser.parse_known_args()
    CMAKE, BUILD, SOURCE = args.cmake, args.build, args.source
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
