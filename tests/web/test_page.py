#!/usr/bin/env python3
"""End-to-end tests of the web page: the site built with Emscripten, served on 127.0.0.1,
played in headless Chromium with real key, mouse and touch events.

    test_page.py --site DIR --replay QUORVAX_REPLAY [--game QUORVAX] [unittest args]

With --game, a game recorded in the real window (in a private Xvfb) is played in the page.

Real time is unavoidable here: every wait polls the page until a state shows, with a timeout,
and asserts on what the page holds and shows, not on when. The game's own state comes from
the page's read-only hook, window.quorvax.state(), the runner's dump.
"""

import argparse
import base64
import http.server
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True  # leave the source tree as it is
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from browser import FIELD_H, FIELD_W, Page, read_png, wait_until, wrong_language  # noqa: E402

SITE = REPLAY = GAME = None
WEB_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "web")
RED = 0x0000FF  # &H000000FF&, the START banner's colour


def replay(script, shots=None):
    """Runs a runner script in quorvax-replay; returns the dump lines."""
    args = [REPLAY] + (["--shots", shots] if shots else []) + ["-"]
    done = subprocess.run(args, input=script, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"quorvax-replay failed: {done.stderr}")
    return done.stdout.splitlines()


def expected_state(recording):
    """The dump on a recording's `expect state` line."""
    line = [l for l in recording.splitlines() if l.startswith("expect state ")][-1]
    return line[len("expect state "):]


def runner_status(path):
    """quorvax-replay's exit status on a recording, and what it said."""
    done = subprocess.run([REPLAY, path], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stderr


def keys(script, code):
    """How many times the key CODE reached the game in a runner script."""
    return script.splitlines().count(f"key {code}")


def around_key(script, code, index):
    """The runner's states just before and just after the index-th (from 0) key CODE of a
    script the page wrote: what the game held when that key came, and what the key did."""
    lines = script.splitlines()
    at = [i for i, line in enumerate(lines) if line == f"key {code}"][index]
    before, after = replay("\n".join(lines[:at] + ["dump", lines[at], "dump"]) + "\n")
    return json.loads(before), json.loads(after)


def key_times(script, code):
    """The virtual millisecond of every key CODE in a runner script, in order."""
    t, times = 0, []
    for line in script.splitlines():
        if line.startswith("wait "):
            t += int(line.split()[1])
        elif line == f"key {code}":
            times.append(t)
    return times


def in_play(state):
    """The play keys act: the formation's timer runs (not between stages, not while the ship
    is being hit)."""
    return state["timers"]["Tmr_teki"]["Enabled"]


def can_fire(state):
    return in_play(state) and state["vars"]["Shot1_fly"] == 0


LEFT, FIRE, RETURN = (f"#touch [data-unit='{u}']" for u in (52, 32, 13))


class WebPage(unittest.TestCase):
    """Each case gets its own Chromium; every case ends checking that the page logged no
    error or warning."""

    def open(self, site=None, **kw):
        page = Page(site or SITE, **kw).__enter__()
        self.addCleanup(page.__exit__, None, None, None)
        self.addCleanup(lambda: self.assertEqual(page.errors(), [], "the page logged"))
        return page

    def start_play(self, page):
        page.type_char("\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2, message="the score table")
        page.type_char("\r")
        return page.wait_state(in_play, timeout=15, message="play")

    def land(self, page, press, code, ready, count=1):
        """Presses (press() gives count keys CODE, or at least one when count is None) until
        the first key of a press reaches the game while ready(state) holds there, and returns
        the runner's states around that key. A press must show in the page's script at once,
        so a lost one fails here every time; whether the game took it is read back from the
        script in quorvax-replay, never from a state that may come and go between two looks.
        A press that came while the game took no such key (the ship was being hit) is made
        again once the game takes it."""
        for _ in range(5):
            page.wait_state(ready, timeout=15, message="the game ready for the key")
            before = keys(page.script(), code)
            press()
            script = page.wait_script(lambda s: keys(s, code) > before, f"key {code}")
            if count is not None:
                self.assertEqual(keys(script, code), before + count, f"key {code} once a press")
            was, now = around_key(script, code, before)
            if ready(was):
                return was, now
        self.fail(f"key {code} never came while the game took it")

    def assertInside(self, page, box, top):
        """The box (device pixels) lies in the window, below top and above the row under the
        field, and that row in the window too."""
        width, height = page.viewport()
        floor, row_bottom = page.rect("#below")[1::2]
        left, up, right, bottom = box
        self.assertTrue(left >= -0.01 and up >= top - 0.01 and right <= width + 0.01
                        and bottom <= min(height, floor) + 0.01 and row_bottom <= height + 0.01,
                        f"{box} outside {width} x {height} between {top} and {floor}")

    @staticmethod
    def room(page):
        """The height in device pixels between the menu bar and the row under the field, that
        row set at the window's bottom: the room the field may take."""
        below = page.rect("#below")
        return page.viewport()[1] - (below[3] - below[1]) - page.rect("#menubar")[3]

    @staticmethod
    def row_height(page):
        """The row under the field (the keys, saving, playing), in CSS pixels."""
        return page.js("return document.getElementById('below').getBoundingClientRect().height")

    def same_as_runner(self, page):
        """The page's state is the runner's after the page's script, byte for byte."""
        script, state = page.js("return [quorvax.script(), quorvax.state()]")
        self.assertEqual(replay(script + "dump\n")[-1], state)

    # ----------------------------------------------------------------------------------
    def test_title_and_score_table_equal_the_runners_shots(self):
        page = self.open()
        self.assertEqual(page.js("return document.title"), "QUORVAX")
        icon = page.js("return document.querySelector('link[rel=icon]').href")
        with open(os.path.join(SITE, "favicon.png"), "rb") as f:
            self.assertEqual(read_png(f.read())[:2], (32, 32))
        self.assertTrue(icon.endswith("/favicon.png"))
        self.assertEqual(self.page_files(page), [])
        for name, key in (("title", None), ("score_table", "\r")):
            with self.subTest(name):
                if key:
                    page.type_char(key)
                    page.wait_state(lambda s: s["vars"]["Game_mode"] == 2)
                pixels, script, state = page.canvas_pixels()
                with tempfile.TemporaryDirectory() as shots:
                    dumps = replay(script + f"dump\nshot {name}\n", shots)
                    with open(os.path.join(shots, name + ".png"), "rb") as f:
                        width, height, rows = read_png(f.read())
                self.assertEqual((width, height), (FIELD_W, FIELD_H))
                self.assertEqual(json.loads(dumps[-1])["objects"], state["objects"])
                bad = [(x, y) for y in range(FIELD_H) for x in range(FIELD_W)
                       if pixels[y][x] != rows[y][x]]
                self.assertEqual(bad[:10], [], f"{len(bad)} pixels differ from the runner's")
                self.assertGreater(len({p for row in pixels for p in row}), 1)

    @staticmethod
    def page_files(page):
        """The scripts and style sheets the page loads from files of their own, by name: none,
        the build writes them all into the page."""
        return sorted(page.js(
            "return [...document.scripts].map((s) => s.src).concat("
            "[...document.styleSheets].map((s) => s.href)).filter((src) => src)"
            ".map((src) => new URL(src).pathname.split('/').pop())"))

    def test_the_page_opens_from_disk_too(self):
        page = self.open(from_disk=True)
        self.assertTrue(page.driver.current_url.startswith("file://"))
        self.assertEqual(self.page_files(page), [])
        # No worker and no manifest: a page from disk is not a site to keep.
        self.assertFalse(page.js("return !!document.querySelector('link[rel=manifest]')"))
        state = page.state()
        self.assertTrue(state["objects"]["Title"]["Visible"])
        pixels, _, _ = page.canvas_pixels()
        self.assertGreater(len({p for row in pixels for p in row}), 1)
        page.type_char("\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2)

    def test_the_first_paint_shows_the_field(self):
        """The core starts before the page is first painted: the first animation frame, the one
        painted first, finds the field already on the canvas. Served on a first visit, from
        the service worker's copy and from disk."""
        first = ("window.firstPaint = null; requestAnimationFrame(() => { window.firstPaint ="
                 " performance.getEntriesByName('quorvax-first-frame').length > 0; });")
        seen = "return window.firstPaint === null ? null : String(window.firstPaint)"
        for case in ("served", "from the worker", "from disk"):
            with self.subTest(case):
                page = self.open(from_disk=case == "from disk")
                if case == "from the worker":
                    self.kept(page)
                page.cdp("Page.addScriptToEvaluateOnNewDocument", source=first)
                page.load()
                if case == "from the worker":
                    self.assertTrue(page.js("return !!navigator.serviceWorker.controller"))
                self.assertEqual(wait_until(lambda: page.js(seen), message="the first paint"),
                                 "true")
                pixels, _, _ = page.canvas_pixels()
                self.assertGreater(len({p for row in pixels for p in row}), 1)
        # The paint waits for an element that the parser reaches only after running the
        # shell: the shell's own element counts as parsed just before it runs, and under load
        # a paint came in between, too seldom to be caught above every time.
        self.assertTrue(page.js(
            "const link = document.querySelector('link[rel=expect][blocking=render]');"
            "const shell = document.getElementById('quorvax-shell');"
            "const target = link && document.querySelector(link.getAttribute('href'));"
            "return !!target && !!(shell.compareDocumentPosition(target)"
            " & Node.DOCUMENT_POSITION_FOLLOWING) && !shell.contains(target);"))

    def test_return_twice_brings_the_red_start_banner_then_play(self):
        page = self.open()
        page.type_char("\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2, message="the score table")
        page.type_char("\r")

        def banner(state):
            label = state["objects"]["Label"]
            return (label["Visible"] and label["Caption"] == "STAGE 1 START"
                    and label["ForeColor"] == RED)
        # The canvas and the state read in one turn of the page, while the banner shows.
        pixels, _, state = wait_until(lambda: (lambda p: p if banner(p[2]) else None)(
            page.canvas_pixels()), message="the red START banner")
        label = state["objects"]["Label"]
        box = [pixels[y][x]
               for y in range(int(label["Top"] / 15), int((label["Top"] + label["Height"]) / 15))
               for x in range(int(label["Left"] / 15), int((label["Left"] + label["Width"]) / 15))
               if 0 <= x < FIELD_W and 0 <= y < FIELD_H]
        self.assertIn((255, 0, 0), set(box), "no red in the banner's box")
        self.assertFalse(state["timers"]["Tmr_teki"]["Enabled"])
        page.wait_state(in_play, message="play")

    def test_keys_4_6_and_space_move_and_fire_held_keys_repeat(self):
        page = self.open()
        self.start_play(page)

        def hold_4():  # a held "4": one press, then auto-repeats
            for step in range(6):
                page.key_down("4", "Digit4", "4", auto_repeat=step > 0)
            page.key_up("4", "Digit4")
        # Every press of the held key reached the game, and the first moved the ship.
        was, now = self.land(page, hold_4, 52, in_play, count=6)
        self.assertLess(now["objects"]["Ziki"]["Left"], was["objects"]["Ziki"]["Left"])
        was, now = self.land(page, lambda: page.type_char("6"), 54, in_play)
        self.assertGreater(now["objects"]["Ziki"]["Left"], was["objects"]["Ziki"]["Left"])
        was, now = self.land(page, lambda: page.type_char(" "), 32, can_fire)
        self.assertEqual(now["vars"]["Shot1_fly"], 1)
        self.assertTrue(now["objects"]["Shot1"]["Visible"])
        self.same_as_runner(page)

    @staticmethod
    def kept(page):
        """The service worker's caches: {name: sorted paths}, once a worker is active."""
        wait_until(lambda: page.js("return navigator.serviceWorker.getRegistration()"
                                   ".then((r) => !!(r && r.active && r.active.state"
                                   " === 'activated'))"), message="an active service worker")
        return page.js("""return caches.keys().then((names) => Promise.all(names.map(
            (name) => caches.open(name).then((cache) => cache.keys()).then((requests) =>
              [name, requests.map((r) => new URL(r.url).pathname).sort()]))))""")

    def test_the_site_is_kept_and_plays_offline(self):
        """Served, the page is installable (a manifest with the game's icons) and keeps the
        site in a service worker: with the network off and the server gone, a reload plays."""
        page = self.open()
        manifest = json.loads(page.js("return fetch(document.querySelector('link[rel=manifest]')"
                                      ".href).then((r) => r.text())"))
        self.assertEqual((manifest["name"], manifest["display"], manifest["background_color"]),
                         ("QUORVAX", "standalone", "#000000"))
        for icon in manifest["icons"]:
            with open(os.path.join(SITE, icon["src"]), "rb") as f:
                size = read_png(f.read())[:2]
            self.assertEqual("%dx%d" % size, icon["sizes"])
        self.assertIn("256x256", [icon["sizes"] for icon in manifest["icons"]])
        kept = wait_until(lambda: self.kept(page), message="the site kept")
        self.assertEqual(len(kept), 1, kept)
        self.assertTrue({"/index.html", "/favicon.png", "/quorvax.webmanifest",
                         "/icons/256.png"} <= set(kept[0][1]), kept)
        page.cdp("Network.enable")
        page.cdp("Network.emulateNetworkConditions", offline=True, latency=0,
                 downloadThroughput=-1, uploadThroughput=-1)
        page.server.shutdown()
        page.server.server_close()
        page.load()
        self.assertTrue(page.js("return !!navigator.serviceWorker.controller"))
        self.start_play(page)
        self.land(page, lambda: page.type_char("6"), 54, in_play)
        self.same_as_runner(page)

    def test_a_new_build_replaces_the_kept_site_whole(self):
        """A rebuilt site is fetched whole by a new worker, each file checked against the
        build's hash, and served from the visit after: never old and new files together, even
        from a server caught half-way through copying the new build. The two files a new build
        changes here are the page and the manifest, each of which says its build."""
        folder = tempfile.mkdtemp(prefix="quorvax-site-")
        self.addCleanup(shutil.rmtree, folder, True)
        site = os.path.join(folder, "site")
        shutil.copytree(SITE, site)
        page = self.open(site=site)
        first = self.kept(page)
        build = ("return (async () => [document.querySelector('meta[name=build]')?.content,"
                 " (await (await fetch('quorvax.webmanifest')).json()).build])()")
        paths = {name: os.path.join(site, name) for name in ("index.html", "quorvax.webmanifest")}
        old = {}
        for name, path in paths.items():
            with open(path, encoding="utf-8") as f:
                old[name] = f.read()
        new = {"index.html": old["index.html"].replace(
                   "<title>", '<meta name="build" content="2">\n<title>'),
               "quorvax.webmanifest": old["quorvax.webmanifest"].replace(
                   "{", '{\n  "build": 2,', 1)}
        self.assertNotEqual(new["index.html"], old["index.html"])

        def copy(files):
            for name, text in files.items():
                with open(paths[name], "w", encoding="utf-8") as f:
                    f.write(text)

        # The worker of the new build, written as the build writes it, over its own files.
        with open(os.path.join(site, "sw.js"), encoding="utf-8") as f:
            listed = re.findall(r'^  "([^"]+)": "[0-9a-f]{64}",$', f.read(), re.M)
        copy(new)
        subprocess.run(["cmake", f"-DSITE={site}", f"-DTEMPLATE={WEB_SOURCE}/sw.js.in",
                        "-DFILES=" + ",".join(listed), "-P",
                        f"{WEB_SOURCE}/service_worker.cmake"], check=True)
        # Caught half-way: the new worker and index.html, the old manifest. The new worker
        # refuses what it fetches and is dropped; every visit is the old build whole.
        copy({"quorvax.webmanifest": old["quorvax.webmanifest"]})
        for _ in range(2):
            page.load()
            self.assertEqual(page.js(build), [None, None])
            self.assertEqual(self.update(page), "redundant")
            self.assertEqual(self.kept(page), first)
        # The copy finished: the visit that finds it still has the old build whole, the next
        # one the new build whole.
        copy({"quorvax.webmanifest": new["quorvax.webmanifest"]})
        page.load()
        self.assertEqual(page.js(build), [None, None])
        self.assertEqual(self.update(page), "activated")
        kept = self.kept(page)
        self.assertEqual(len(kept), 1, kept)
        self.assertNotEqual(kept, first)
        page.load()
        self.assertEqual(page.js(build), ["2", 2])

    @staticmethod
    def update(page):
        """Looks for a new worker and follows it to its end: "activated" (it took over),
        "redundant" (refused), or "none" (the same build)."""
        return page.js("""return (async () => {
            const registration = await navigator.serviceWorker.getRegistration();
            await registration.update();
            const worker = registration.installing || registration.waiting;
            if (!worker) return 'none';
            const over = () => ['activated', 'redundant'].includes(worker.state);
            if (!over()) await new Promise((done) => worker.addEventListener(
                'statechange', () => { if (over()) done(); }));
            return worker.state;
          })()""")

    def test_arrow_keys_move_as_4_and_6_and_are_recorded_so(self):
        """← and → reach the game as "4" and "6", held ones with the keyboard's own
        auto-repeat: the script holds key 52 and key 54, never a key the game does not take."""
        page = self.open()
        self.start_play(page)
        for key, code, moves in (("ArrowLeft", 52, -1), ("ArrowRight", 54, 1)):
            with self.subTest(key):
                def hold():  # the arrows type no text: raw key downs, then auto-repeats
                    for step in range(4):
                        page.key_down(key, key, auto_repeat=step > 0)
                    page.key_up(key, key)
                was, now = self.land(page, hold, code, in_play, count=4)
                shift = now["objects"]["Ziki"]["Left"] - was["objects"]["Ziki"]["Left"]
                self.assertEqual((shift > 0) - (shift < 0), moves, f"{key} moved by {shift}")
        self.assertEqual({l for l in page.script().splitlines() if l.startswith("key")},
                         {"key 13", "key 52", "key 54"})
        self.same_as_runner(page)

    # A pad for navigator.getGamepads, in the standard mapping, that the test presses; every
    # read of the pads is timed in window.__padReads.
    STUB_PAD = """
        window.__padReads = [];
        window.__pad = {index: 0, id: 'test pad', connected: true, mapping: 'standard',
                        axes: [0, 0, 0, 0],
                        buttons: Array.from({length: 17}, () => ({pressed: false, value: 0}))};
        window.__padPlugged = true;
        window.__padAfterRead = null;  // called once, just after the next read
        Object.defineProperty(navigator, 'getGamepads', {configurable: true, value: () => {
          __padReads.push(performance.now());
          const after = __padAfterRead;
          __padAfterRead = null;
          if (after) after();
          return [__padPlugged ? __pad : null, null, null, null];
        }});
        window.__padEvent = (type) => {
          const e = new Event(type);
          Object.defineProperty(e, 'gamepad', {value: __pad});
          window.dispatchEvent(e);
        };"""

    def test_a_gamepad_moves_fires_repeats_and_starts(self):
        """A stubbed pad: Start is Return, d-pad and stick left/right are 4 and 6 (repeating
        when held after 500 ms every 33 ms), the bottom face button is space. The page reads
        pads only while one is connected and the tab shows, at most every 16 ms."""
        page = self.open()
        page.js(self.STUB_PAD)
        reads = lambda: page.js("return __padReads.length")  # noqa: E731

        def quiet(why):  # no read of the pads for a while
            count = reads()
            page.wait_for_page_time(page.now(), 400)
            self.assertEqual(reads(), count, why)

        def set_pad(what):  # returns how many reads came before the change
            return page.js("const [i, v] = arguments[0];"
                           "if (i === 'x') __pad.axes[0] = v;"
                           "else __pad.buttons[i] = {pressed: v !== 0, value: v};"
                           "return __padReads.length;", what)

        def press(what, code, hold_until=None):  # presses until the key shows, then lets go
            count = keys(page.script(), code)
            set_pad((what, 1 if what != "x" else -0.9))
            try:
                page.wait_script(hold_until or (lambda s: keys(s, code) > count), f"key {code}")
            except AssertionError as e:
                seen = page.js("return {hidden: document.hidden, reads: __padReads.length,"
                               " lastReads: __padReads.slice(-3), now: performance.now(),"
                               " pad: JSON.stringify(__pad), playback: quorvax.playback()}")
                raise AssertionError(f"{e}; the page: {seen}; its script ends "
                                     f"{page.script()[-200:]!r}") from None
            # Let go until the page has read the pad once more: a press that came before that
            # read would look to the page like the same press still held, and type nothing.
            before = set_pad((what, 0))
            wait_until(lambda: reads() > before, message="the pad read after letting go")
        quiet("the pads read with none connected")
        page.js("__padEvent('gamepadconnected')")
        wait_until(lambda: reads() > 3, message="the pad read")
        press(9, 13)
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2, message="the score table")
        press(9, 13)
        page.wait_state(in_play, timeout=15, message="play")
        cases = [  # (control, key, how the ship moves: its Left's sign, or None for a shot)
            (15, 54, 1), (14, 52, -1), ("x", 52, -1), (0, 32, None)]
        for what, code, moves in cases:
            with self.subTest(control=what):
                if moves is None:
                    was, now = self.land(page, lambda: press(what, code), code, can_fire)
                    self.assertEqual(now["vars"]["Shot1_fly"], 1)
                    continue
                was, now = self.land(page, lambda: press(what, code), code, in_play)
                shift = now["objects"]["Ziki"]["Left"] - was["objects"]["Ziki"]["Left"]
                self.assertEqual((shift > 0) - (shift < 0), moves)
        # Held: one key, then after 500 ms one every 33 ms. The script's milliseconds are the
        # game's, which follow the page's clock a few milliseconds either way: the bounds
        # tell a repeat of 33 ms after 500 from one at every read of the pad (16 ms).
        for what in (14, "x"):
            with self.subTest(held=what):
                first = keys(page.script(), 52)
                press(what, 52, lambda s: keys(s, 52) >= first + 6)
                page.wait_for_page_time(page.now(), 100)
                times = key_times(page.script(), 52)[first:]
                self.assertGreaterEqual(times[1] - times[0], 450, times)
                self.assertGreaterEqual(times[-1] - times[1], 26 * (len(times) - 2), times)
        self.same_as_runner(page)
        # Unplugged and plugged in again just after a read (in the same task): the next read
        # waits out the period rather than following at once.
        count = page.js("__padAfterRead = () => queueMicrotask(() => {"
                        "  __padEvent('gamepaddisconnected'); __padEvent('gamepadconnected'); });"
                        "return __padReads.length")
        wait_until(lambda: reads() > count + 2, message="the pad read after plugging it in again")
        # Read every 16 ms: never in a burst (a browser's timer may fire a millisecond or two
        # before its time by the page's clock), and no more often than that on the whole
        # while reading (gaps of a second or more are the pauses without a pad).
        stamps = page.js("return __padReads")
        gaps = [b - a for a, b in zip(stamps, stamps[1:])]
        self.assertGreaterEqual(min(gaps), 10, gaps)
        reading = [g for g in gaps if g < 1000]
        self.assertGreaterEqual(sum(reading) / len(reading), 15.5, reading)
        # A hidden tab reads no pad and types nothing, even with the stick held.
        set_pad(("x", -0.9))
        page.hide()
        count = keys(page.script(), 52)
        quiet("the pads read while hidden")
        self.assertEqual(keys(page.script(), 52), count)
        page.show()
        wait_until(lambda: keys(page.script(), 52) > count, message="the stick read again")
        set_pad(("x", 0))
        # Unplugged: no more reads; plugged in again, it plays.
        page.js("__padPlugged = false; __padEvent('gamepaddisconnected')")
        quiet("the pads read with none connected")
        page.js("__padPlugged = true; __padEvent('gamepadconnected')")
        press(15, 54)
        self.same_as_runner(page)

    def test_menu_greys_and_works_with_mouse_and_keyboard(self):
        page = self.open()
        enabled = "return !document.getElementById('item-start').disabled"
        self.assertTrue(page.js(enabled))
        self.assertTrue(page.js("return document.getElementById('menu-game-items').hidden"))
        # Mouse: open "ゲーム", pick "ゲームスタート".
        page.click("#menu-game")
        self.assertFalse(page.js("return document.getElementById('menu-game-items').hidden"))
        page.click("#item-start")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2)
        self.assertFalse(page.js(enabled), "greyed while Game_mode is not 0")
        self.assertTrue(page.js("return document.getElementById('menu-game-items').hidden"))
        self.assertEqual(page.js("return document.activeElement.id"), "field")
        # A greyed item does nothing when clicked.
        page.click("#menu-game")
        colour = page.js("return getComputedStyle(document.getElementById('item-start')).color")
        self.assertNotEqual(colour, "rgb(0, 0, 0)")
        page.click("#item-start")
        self.assertEqual(page.script().count("menu start"), 1)
        page.key("Escape")
        self.assertTrue(page.js("return document.getElementById('menu-game-items').hidden"))
        # Keyboard: F10 opens the menu on its first enabled item ("終了" now), Escape leaves.
        page.key("F10")
        self.assertEqual(page.js("return document.activeElement.id"), "item-end")
        page.key("Escape")
        self.assertEqual(page.js("return document.activeElement.id"), "field")
        # "ヘルプ" is a title with no items: clicking it changes nothing.
        before = page.state()["objects"]
        page.click("#menu-help")
        self.assertEqual(page.state()["objects"], before)
        self.assertEqual([l for l in page.script().splitlines() if not l.startswith("wait")][-1],
                         "menu help")
        self.assertEqual(page.js("return document.activeElement.id"), "field")
        self.assertEqual(page.var("Game_mode"), 2)
        # The keys still reach the game, and the item is back once the game is over.
        page.type_char("\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 1)
        self.assertFalse(page.js(enabled))
        # Alt alone takes nothing away from the game.
        page.key("Alt", "AltLeft")
        self.assertEqual(page.js("return document.activeElement.id"), "field")
        self.assertTrue(page.js("return document.getElementById('menu-game-items').hidden"))

    def test_menu_start_by_keyboard_alone(self):
        page = self.open()
        focus = "return [document.activeElement.id," \
                " document.getElementById('menu-game-items').hidden]"
        page.key("F10")
        self.assertEqual(page.js(focus), ["item-start", False])
        # Left and right go along the menu bar, round at its ends, as a window's menu bar
        # does: "ゲーム" opens on its first item, "ヘルプ" (no items) is only lit; up and down
        # there open nothing.
        for key, where in (("ArrowRight", ["menu-help", True]), ("ArrowDown", ["menu-help", True]),
                           ("ArrowLeft", ["item-start", False]), ("ArrowLeft", ["menu-help", True]),
                           ("ArrowRight", ["item-start", False]),
                           ("ArrowDown", ["item-end", False]), ("ArrowRight", ["menu-help", True]),
                           ("ArrowRight", ["item-start", False])):
            page.key(key)
            self.assertEqual(page.js(focus), where, f"after {key}")
        page.key("ArrowDown")
        self.assertEqual(page.js("return document.activeElement.id"), "item-end")
        page.key("ArrowUp")
        page.key("Enter", "Enter", "\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2)
        self.assertEqual(page.js("return document.activeElement.id"), "field")
        # Enter on the menu item started the game once, and did not also reach it as a key.
        self.assertEqual(page.script().count("\nkey 13\n"), 0)
        self.assertEqual(page.script().count("menu"), 1)

    def end(self, page):
        self.pick(page, "#item-end")
        ended = page.wait_state(lambda s: s["ended"], message="the end")
        self.assertFalse(page.js("return document.getElementById('ended').hidden"))
        self.assertEqual(page.js("return document.activeElement.id"), "again")
        return ended

    def test_end_freezes_the_game_and_offers_a_new_one(self):
        page = self.open()
        self.start_play(page)
        self.assertTrue(page.js("return document.getElementById('ended').hidden"))
        ended = self.end(page)
        self.assertIn("終了", page.js("return document.getElementById('ended').textContent"))
        pixels = page.canvas_pixels()[0]
        page.wait_for_page_time(page.now(), 500)
        page.type_char("4")
        frozen, _, _ = page.canvas_pixels()
        self.assertEqual(page.state(), ended)
        self.assertEqual(frozen, pixels)
        self.assertTrue(page.js("return document.getElementById('item-start').disabled"))
        # The field sits under the bar, never beneath it, in any window.
        for width, height, ratio in ((800, 420, 1), (1920, 1080, 1), (1366, 657, 1.5)):
            with self.subTest(width=width, height=height, ratio=ratio):
                page.zoom(width, height, ratio)
                self.assertInside(page, page.rect("#field"), page.rect("#ended")[3])
        page.click("#again")
        fresh = page.wait_state(lambda s: not s["ended"] and s["vars"]["Game_mode"] == 0)
        self.assertTrue(fresh["objects"]["Title"]["Visible"])
        self.assertTrue(page.js("return document.getElementById('ended').hidden"))
        self.assertFalse(page.js("return document.getElementById('item-start').disabled"))
        # With the keyboard alone: once the focus has left "もう一度はじめる" (Escape, or a
        # click on the field), Tab, Return or a typed key brings it back, and Return there
        # starts again; the frozen game hears none of it.
        for leave, back in (("Escape", ("Tab", "Tab", None)), ("click", ("Enter", "Enter", "\r")),
                            ("Escape", ("4", "Digit4", "4"))):
            with self.subTest(leave=leave, back=back[0]):
                self.end(page)
                script = page.script()
                if leave == "click":
                    page.click("#field")
                else:
                    page.key(leave)
                self.assertEqual(page.js("return document.activeElement.id"), "field")
                page.key(*back)
                self.assertEqual(page.js("return document.activeElement.id"), "again")
                self.assertEqual(page.script(), script)
                page.key("Enter", "Enter", "\r")
                page.wait_state(lambda s: not s["ended"] and s["vars"]["Game_mode"] == 0,
                                message="a new game")
                self.assertEqual(page.js("return document.activeElement.id"), "field")

    def test_touch_buttons_play_and_a_held_move_button_repeats(self):
        page = self.open(touch=True, width=480, height=760)
        self.assertFalse(page.js("return document.getElementById('touch').hidden"))
        page.tap(RETURN)
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2)
        page.tap(RETURN)
        page.wait_state(in_play, timeout=15, message="play")

        def hold_left():  # held until the repeats show
            page.touch_down(LEFT)
            count = keys(page.script(), 52)
            page.wait_script(lambda s: keys(s, 52) >= count + 3, "repeats of the held button")
            page.touch_up()
        was, now = self.land(page, hold_left, 52, in_play, count=None)
        self.assertLess(now["objects"]["Ziki"]["Left"], was["objects"]["Ziki"]["Left"])
        was, now = self.land(page, lambda: page.tap(FIRE), 32, can_fire)
        self.assertEqual(now["vars"]["Shot1_fly"], 1)
        self.same_as_runner(page)
        # The buttons sit below the field, and the menu opens with a tap too.
        self.assertLessEqual(page.rect("#field")[3], page.rect("#touch")[1] + 0.01)
        page.tap("#menu-game")
        self.assertFalse(page.js("return document.getElementById('menu-game-items').hidden"))

    def test_a_held_button_stops_when_every_finger_lifts_or_the_tab_hides(self):
        """Two fingers on one move button, in several orders: every finger that comes down
        types once, the repeat goes on while a finger holds the button, and once the last is
        lifted nothing more comes. A hidden tab types nothing either."""
        page = self.open(touch=True, width=480, height=760)
        held = "return document.querySelector(arguments[0]).classList.contains('held')"

        def repeats():  # the repeat shows: two more keys, whoever holds the button
            count = keys(page.script(), 52)
            page.wait_script(lambda s: keys(s, 52) >= count + 2, "the repeat")

        def quiet():  # no key for longer than the repeat's delay and several of its steps
            count, since = keys(page.script(), 52), page.now()
            page.wait_for_page_time(since, 800)
            self.assertEqual(keys(page.script(), 52), count, "keys after the last finger")
            self.assertFalse(page.js(held, LEFT))

        orders = {
            "second finger 80 ms later, first lifted first":
                [("down", 1), ("pause",), ("down", 2), ("up", 1), ("up", 2)],
            "second finger 80 ms later, second lifted first":
                [("down", 1), ("pause",), ("down", 2), ("up", 2), ("up", 1)],
            "both repeating, first lifted first":
                [("down", 1), ("down", 2), ("repeats",), ("up", 1), ("repeats",), ("up", 2)],
            "second finger while the first repeats":
                [("down", 1), ("repeats",), ("down", 2), ("up", 2), ("repeats",), ("up", 1)],
            "both at once": [("down", 1, 2), ("repeats",), ("up", 1, 2)],
        }
        for name, steps in orders.items():
            with self.subTest(name):
                page.load()  # a fresh page: nothing left running from the order before
                for step, *fingers in steps:
                    if step == "down":
                        count = keys(page.script(), 52)
                        page.touch_down(LEFT, *fingers)
                        page.wait_script(lambda s: keys(s, 52) >= count + len(fingers),
                                         "a key from every finger")
                    elif step == "up":
                        page.touch_up(*fingers)
                    elif step == "pause":
                        time.sleep(0.08)  # how a second finger comes, not a wait for anything
                    else:
                        repeats()
                quiet()
        # Held while the tab hides: nothing is typed while hidden, nor after it shows again
        # until a finger comes down anew.
        page.load()
        page.touch_down(LEFT)
        repeats()
        page.hide()
        count = keys(page.script(), 52)
        page.wait_for_page_time(page.now(), 1500)
        self.assertEqual(keys(page.script(), 52), count, "keys while hidden")
        page.show()
        quiet()
        page.touch_up()
        quiet()

    def test_keys_do_not_scroll_the_page_or_reach_the_browser(self):
        page = self.open(width=500, height=300)
        page.js("""window.__keys = [];
            window.addEventListener('keydown', (e) => __keys.push([e.key, e.defaultPrevented]));""")
        keys = [(" ", "Space", " "), ("ArrowDown", "ArrowDown", None),
                ("PageDown", "PageDown", None), ("End", "End", None), ("4", "Digit4", "4"),
                ("/", "Slash", "/"), ("'", "Quote", "'"), ("Backspace", "Backspace", None),
                ("Tab", "Tab", None), ("Alt", "AltLeft", None)]
        for key, code, text in keys:
            page.key(key, code, text)
        got = page.js("return [__keys, window.scrollY, document.scrollingElement.scrollTop,"
                      " document.activeElement.id]")
        self.assertEqual(got[0], [[k, True] for k, _, _ in keys])
        self.assertEqual(got[1:], [0, 0, "field"])
        # The typed ones reached the game: space, 4, /, ', Backspace and Tab.
        self.assertEqual(self.typed(page.script()),
                         "key 32\nkey 52\nkey 47\nkey 39\nkey 8\nkey 9\n")

    @staticmethod
    def pick(page, item):
        """Opens "ゲーム" unless it is open, and clicks the item (a greyed one leaves the
        menu open)."""
        if page.js("return document.getElementById('menu-game-items').hidden"):
            page.click("#menu-game")
        page.click(item)

    @staticmethod
    def typed(script):
        return "".join(line + "\n" for line in script.splitlines() if line.startswith("key"))

    # The screen against the runner's shot of the same frame, in the page itself (a screenshot
    # of a large window is too many pixels to go through Python): the screenshot's PNG, the
    # shot's pixels (RGB), and the field's box on whole device pixels. Every device pixel of
    # the box is compared with the shot scaled by nearest neighbour to the box. A pixel that
    # differs must lie where two field pixels of different colours meet, with a colour between
    # theirs; along a row where nothing meets above or below, each meeting of two field pixels
    # takes at most one differing device pixel (and the same down a column). Returns the
    # faults found, how many pixels differ, how many of them are blends (none of the nearby
    # field pixels' own colours), the box's mean colour, and how many pixels of the ring just
    # outside the box are the field's black.
    SHARP = """
        const [png, ref, x0, y0, w, h, done] = arguments;
        (async () => {
          const W = 420, H = 349;
          const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
          const bitmap = await createImageBitmap(new Blob([bytes], {type: 'image/png'}),
              {colorSpaceConversion: 'none', premultiplyAlpha: 'none'});
          const sw = bitmap.width, sh = bitmap.height;
          const cx = new OffscreenCanvas(sw, sh).getContext('2d', {willReadFrequently: true});
          cx.drawImage(bitmap, 0, 0);
          const shot = cx.getImageData(0, 0, sw, sh).data;
          const R = Uint8Array.from(atob(ref), (c) => c.charCodeAt(0));
          const clampX = (x) => Math.min(w - 1, Math.max(0, x));
          const clampY = (y) => Math.min(h - 1, Math.max(0, y));
          const col = (x) => Math.floor((clampX(x) + 0.5) * W / w);
          const row = (y) => Math.floor((clampY(y) + 0.5) * H / h);
          const want = (x, y) => {
            const i = 3 * (row(y) * W + col(x));
            return (R[i] << 16) | (R[i + 1] << 8) | R[i + 2];
          };
          const got = (x, y) => {
            const i = 4 * ((y0 + y) * sw + x0 + x);
            return (shot[i] << 16) | (shot[i + 1] << 8) | shot[i + 2];
          };
          const faults = [], fault = (what) => { if (faults.length < 8) faults.push(what); };
          const differs = new Uint8Array(w * h), flatV = new Uint8Array(w * h);
          const flatH = new Uint8Array(w * h);
          const mean = [0, 0, 0];
          let differ = 0, blended = 0;
          for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
            const g = got(x, y);
            for (let c = 0; c < 3; c++) mean[c] += (g >> (16 - 8 * c)) & 255;
            let v = 1, hz = 1, own = false;
            const lo = [255, 255, 255], hi = [0, 0, 0];
            for (let d = -1; d <= 1; d++) for (let e = -1; e <= 1; e++) {
              const n = want(x + d, y + e);
              if (n === g) own = true;
              if (n !== want(x + d, y)) v = 0;
              if (n !== want(x, y + e)) hz = 0;
              for (let c = 0; c < 3; c++) {
                const k = (n >> (16 - 8 * c)) & 255;
                lo[c] = Math.min(lo[c], k);
                hi[c] = Math.max(hi[c], k);
              }
            }
            flatV[y * w + x] = v;
            flatH[y * w + x] = hz;
            if (g === want(x, y)) continue;
            differ++;
            if (!own) blended++;
            differs[y * w + x] = 1;
            if (v && hz) fault(`(${x}, ${y}) is ${g.toString(16)} inside one field pixel`);
            for (let c = 0; c < 3; c++) {
              const k = (g >> (16 - 8 * c)) & 255;
              if (k < lo[c] || k > hi[c]) fault(`(${x}, ${y}) is ${g.toString(16)}, no blend`);
            }
          }
          for (let y = 0; y < h; y++) {
            let taken = -1;
            for (let x = 0; x < w; x++) {
              if (!differs[y * w + x] || !flatV[y * w + x]) continue;
              if (x > 0 && want(x - 1, y) !== want(x, y) && taken !== x - 1) taken = x - 1;
              else if (x + 1 < w && want(x + 1, y) !== want(x, y)) taken = x;
              else fault(`(${x}, ${y}): two device pixels blended across`);
            }
          }
          for (let x = 0; x < w; x++) {
            let taken = -1;
            for (let y = 0; y < h; y++) {
              if (!differs[y * w + x] || !flatH[y * w + x]) continue;
              if (y > 0 && want(x, y - 1) !== want(x, y) && taken !== y - 1) taken = y - 1;
              else if (y + 1 < h && want(x, y + 1) !== want(x, y)) taken = y;
              else fault(`(${x}, ${y}): two device pixels blended down`);
            }
          }
          let ring = 0;
          for (let y = -1; y <= h; y++) for (let x = -1; x <= w; x++) {
            if (x >= 0 && x < w && y >= 0 && y < h) continue;
            const X = x0 + x, Y = y0 + y;
            if (X >= 0 && X < sw && Y >= 0 && Y < sh && got(x, y) === 0) ring++;
          }
          done({size: [sw, sh], faults, differ, blended, ring,
                mean: mean.map((m) => m / (w * h))});
        })().catch((e) => done({error: String(e)}));"""

    def runner_frame(self, page):
        """The frame on the page, which must be the runner's shot of the page's script: rows
        of (r, g, b)."""
        pixels, script, _ = page.canvas_pixels()
        with tempfile.TemporaryDirectory() as shots:
            replay(script + "shot field\n", shots)
            with open(os.path.join(shots, "field.png"), "rb") as f:
                _, _, rows = read_png(f.read())
        self.assertEqual(rows, pixels, "the page's frame is not the runner's shot")
        return rows

    def assertSharp(self, page, shot):
        """The field on the screen is the runner's shot (rows of (r, g, b)) drawn sharp: see
        SHARP. At a whole number of device pixels a field pixel, no device pixel differs at
        all; below one, the field is smoothed and only its mean colour is the shot's. Nothing
        of the field spills out of its box. Returns the scale."""
        left, top, right, bottom = page.rect("#field")
        x0, y0, w, h = round(left), round(top), round(right - left), round(bottom - top)
        for edge, whole in ((left, x0), (top, y0), (right, x0 + w), (bottom, y0 + h)):
            self.assertAlmostEqual(edge, whole, delta=0.05, msg="off whole device pixels")
        png = page.cdp("Page.captureScreenshot", format="png")["data"]
        ref = base64.b64encode(bytes(c for row in shot for p in row for c in p)).decode()
        got = page.driver.execute_async_script(self.SHARP, png, ref, x0, y0, w, h)
        self.assertNotIn("error", got)
        self.assertEqual(got["size"], page.viewport())
        self.assertEqual(got["ring"], 0, "the field's black outside its box")
        scale = min(w / FIELD_W, h / FIELD_H)
        if scale < 1:
            mean = [sum(p[c] for row in shot for p in row) / (FIELD_W * FIELD_H)
                    for c in range(3)]
            for c in range(3):
                self.assertAlmostEqual(got["mean"][c], mean[c], delta=3)
        elif w % FIELD_W == 0 and h == FIELD_H * (w // FIELD_W):
            self.assertEqual(got["differ"], 0, f"blended at a whole {w // FIELD_W}")
        else:
            self.assertEqual(got["faults"], [], f"{got['differ']} device pixels differ")
            # Blended, not merely sampled: nearest neighbour alone would give field pixels of
            # uneven widths and no colour but the field's own.
            self.assertGreater(got["blended"], 0, "no device pixel blended")
        return scale

    @staticmethod
    def room_as_placed(page):
        """The window's width and the room's height under the bars, above the row under the
        field set at the window's bottom, as the page counts them: whole device pixels."""
        width, height = page.viewport()
        below = page.rect("#below")
        top = math.ceil(page.rect("#bars")[3] - 0.01)
        return width, height - top - math.ceil(below[3] - below[1] - 0.01)

    def assertFills(self, page):
        """The field fills the room to within a device pixel in the dimension that limits it,
        420:349 kept, with the row under the field just under it."""
        left, top, right, bottom = page.rect("#field")
        w, h = right - left, bottom - top
        width, room = self.room_as_placed(page)
        if width / FIELD_W <= room / FIELD_H:
            self.assertTrue(0 <= width - w <= 1.01, f"{w} wide in {width}")
        else:
            self.assertTrue(-0.01 <= room - h <= 1.01, f"{h} high in {room}")
        self.assertLess(abs(w / FIELD_W - h / FIELD_H), 1 / FIELD_H + 1e-4)
        self.assertAlmostEqual(page.rect("#below")[1], bottom, delta=0.05)
        self.assertInside(page, (left, top, right, bottom), page.rect("#bars")[3])
        self.assertLessEqual(abs((left + right) - width), 1.01, "centred")

    def test_the_field_fills_the_room_drawn_sharp(self):
        """At any window size and device pixel ratio, the field fills the room between the
        bars and is drawn sharp: the runner's shot scaled up by nearest neighbour, but for one
        device pixel blended where two field pixels meet; where the room holds a whole
        multiple (or falls short of the next by less than a device pixel), exactly it."""
        page = self.open()
        page.type_char("\r")  # the score table: pictures and text
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2)
        shot = self.runner_frame(page)
        page.zoom(900, 800, 1)
        row = self.row_height(page)
        # (CSS width, CSS height, device pixel ratio, the scale expected if whole)
        cases = [(1366, 625, 1, None), (1280, 720, 1.25, None), (1920, 1080, 1, None),
                 (390, 844, 3, None), (320, 480, 1, None), (2560, 1300, 2, None),
                 (900, 24 + 2 * FIELD_H + row, 1, 2), (900, 24 + 2 * FIELD_H + 1 + row, 1, 2),
                 (2 * FIELD_W, 1000, 1, 2), (3 * FIELD_W + 1, 2000, 1, 3)]
        scales = []
        for width, height, dpr, whole in cases:
            with self.subTest(width=width, height=height, dpr=dpr):
                page.zoom(round(width * dpr), round(height * dpr), dpr)
                self.assertFills(page)
                scale = self.assertSharp(page, shot)
                if whole:
                    self.assertEqual(scale, whole)
                scales.append(scale)
        self.assertTrue(any(s < 1 for s in scales) and any(s % 1 for s in scales if s > 1))
        self.assertEqual(self.runner_frame(page), shot, "the field changed meanwhile")

    def test_with_whole_steps_the_field_is_a_whole_number_of_device_pixels_a_pixel(self):
        """Whole steps only, a player's choice under the field that the browser remembers:
        the field takes the largest whole number of device pixels a pixel that fits, drawn
        crisp. Where the browser refuses storage, the choice lasts the visit."""
        # (window in CSS pixels, its height without the row under the field; device pixel
        # ratio): scales 1, 2 and 3, ratios that are not whole, windows where lengths rounded
        # to 1/64 CSS pixel would blend the field's outermost device pixels with the page, and
        # windows whose height would hold one whole step more if the bars took no room.
        cases = [((900, 557), 1), ((1000, 857), 1), ((900, 557), 2), ((1000, 659), 1.25),
                 ((900, 557), 1.5), ((803, 425), 1.25), ((800, 420), 1.1), ((1000, 700), 1.1),
                 ((803, 425), 1.75), ((1000, 700), 1.75), ((800, 420), 0.9), ((1000, 700), 0.9),
                 ((900, 710), 1), ((1300, 1057), 1)]
        page = self.open()
        steps = "return document.getElementById('steps').getAttribute('aria-pressed')"
        self.assertEqual(page.js(steps), "false")
        self.assertEqual(page.js("return document.getElementById('steps').textContent"),
                         page.js("return quorvax.say('steps')"))
        page.click("#steps")
        self.assertEqual(page.js(steps), "true")
        self.assertEqual(page.js("return document.activeElement.id"), "field")
        page.load()
        self.assertEqual(page.js(steps), "true", "not remembered")
        page.type_char("\r")  # the score table: pictures and text
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2)
        pixels, _, _ = page.canvas_pixels()
        row = self.row_height(page)
        scales = set()
        for (width, height), dpr in cases:
            with self.subTest(width=width, height=height, dpr=dpr):
                page.zoom(round(width * dpr), round((height + row) * dpr), dpr)
                w, h, shot = page.screenshot()
                left, top, right, bottom = page.rect("#field")
                menu_bottom = page.rect("#menubar")[3]
                scale = round((right - left) / FIELD_W)
                # The largest whole number of device pixels a pixel that fits between the menu
                # and the row under the field.
                self.assertAlmostEqual(right - left, FIELD_W * scale, delta=0.05)
                self.assertAlmostEqual(bottom - top, FIELD_H * scale, delta=0.05)
                room_w, room_h = w, self.room(page)
                self.assertLessEqual(FIELD_H * scale, room_h)
                self.assertTrue(FIELD_W * (scale + 1) > room_w or FIELD_H * (scale + 1) > room_h)
                self.assertGreaterEqual(top, menu_bottom - 0.01)
                self.assertAlmostEqual(page.rect("#below")[1], bottom, delta=0.05)
                self.assertCrisp(shot, left, top, scale, pixels)
                # Just outside the field is the page, not the field.
                x0, y0 = round(left), round(top)
                self.assertNotEqual(shot[y0 + FIELD_H * scale][x0], (0, 0, 0))
                self.assertNotEqual(shot[y0][x0 + FIELD_W * scale], (0, 0, 0))
                scales.add(scale)
        self.assertEqual(scales, {1, 2, 3})
        # Switched off again, the field fills the room; a new visit has it off.
        page.click("#steps")
        self.assertFills(page)
        page.load()
        self.assertEqual(page.js(steps), "false")
        # Storage refused, as a browser that blocks the site's storage refuses it.
        refused = self.open()
        refused.cdp("Page.addScriptToEvaluateOnNewDocument", source="""
            Object.defineProperty(window, 'localStorage', {get() {
              throw new DOMException('refused', 'SecurityError'); }});""")
        refused.load()
        self.assertEqual(refused.js(steps), "false")
        refused.zoom(900, round(557 + row), 1)
        refused.click("#steps")
        self.assertEqual(refused.js(steps), "true")
        self.assertAlmostEqual(refused.rect("#field")[3] - refused.rect("#field")[1], FIELD_H,
                               delta=0.05)

    def assertCrisp(self, shot, left, top, scale, pixels):
        """Every field pixel is a scale x scale block of its own colour on the screenshot,
        the outermost rows and columns too."""
        x0, y0 = round(left), round(top)
        self.assertAlmostEqual(left, x0, delta=0.05)
        self.assertAlmostEqual(top, y0, delta=0.05)
        bad = [(x, y) for y in range(FIELD_H * scale) for x in range(FIELD_W * scale)
               if shot[y0 + y][x0 + x] != pixels[y // scale][x // scale]]
        self.assertEqual(len(bad), 0, f"device pixels unlike their field pixel: {bad[:5]}")

    def enter_full_screen(self, page):
        """Clicks the button (no key: every key is the game's) and waits until the page
        is as wide as the screen (a headless screen keeps a strip of its height for itself)."""
        page.click("#fullscreen")
        wait_until(lambda: page.js("return !!document.fullscreenElement && innerWidth ==="
                                   " screen.width && document.documentElement.classList"
                                   ".contains('full')"), message="full screen")
        page.js("return new Promise((done) => requestAnimationFrame(() => done(true)))")

    def leave_full_screen(self, page):
        # Escape is the browser's way out (a headless one has no such key of its own).
        page.js("document.exitFullscreen()")
        wait_until(lambda: page.js("return !document.fullscreenElement"
                                   " && !document.documentElement.classList.contains('full')"),
                   message="the page again")

    def test_full_screen_from_its_button_fills_the_screen(self):
        """In full screen the field fills the screen, drawn sharp, larger than in the page;
        the menu bar waits above the screen; leaving brings the page back as it was."""
        page = self.open(scale=2, screen=(2400, 1600))
        self.assertEqual(page.js("return document.getElementById('fullscreen').textContent"),
                         page.js("return quorvax.say('fullscreen')"))
        page.type_char("\r")  # the score table: pictures and text
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2)
        shot = self.runner_frame(page)
        script = page.script()
        windowed = page.rect("#field")
        self.enter_full_screen(page)
        self.assertEqual(page.viewport()[0], 2400)
        self.assertFills(page)
        left, top, right, bottom = page.rect("#field")
        self.assertGreater(right - left, windowed[2] - windowed[0], "no larger than before")
        self.assertEqual(page.js("return document.activeElement.id"), "field")
        self.assertLessEqual(page.rect("#menubar")[3], 0.01, "the menu bar in sight")
        self.assertGreater(self.assertSharp(page, shot), 4)
        self.assertEqual(page.script(), script, "the button typed nothing")
        self.leave_full_screen(page)
        wait_until(lambda: page.rect("#field") == windowed, message="the page as it was")
        self.assertGreaterEqual(page.rect("#menubar")[1], 0)

    def test_full_screen_is_never_smaller_than_the_page_and_a_bar_costs_its_height(self):
        """On a phone and on desktops, with the field filling the room or in whole steps: full
        screen on a screen of the window's size shows the field at least as large as the page
        does, with a bar above it and without; a bar there costs the field at most its own
        height."""
        bad = b"\x00"  # a refused file: its reason takes a bar
        # Screens in CSS pixels; a headless one keeps 56 of its height for itself, so full
        # screen is 390 x 844, 320 x 568, 1366 x 712 (two whole steps, one with a bar) ...
        for width, height, dpr, touch in ((390, 900, 3, True), (320, 624, 2, True),
                                          (1366, 768, 1, False), (1920, 1136, 1, False)):
            page = self.open(scale=dpr, screen=(round(width * dpr), round(height * dpr)),
                             touch=touch)
            tall = lambda: page.rect("#field")[3] - page.rect("#field")[1]  # noqa: E731

            def bar_shown():
                page.drop_file("bad.txt", bad)
                wait_until(lambda: "bad.txt" in page.notice(), message="the bar")
                return page.rect("#bars")[3] - page.rect("#bars")[1]

            def bar_closed():
                page.click("#notice-close")
                wait_until(lambda: page.notice() == "", message="the bar closed")
            for steps in (False, True):
                with self.subTest(width=width, height=height, dpr=dpr, steps=steps):
                    if steps:
                        page.js("document.getElementById('steps').click()")
                    self.enter_full_screen(page)
                    screen = page.viewport()
                    sizes = {"full": tall()}
                    if not steps:
                        self.assertFills(page)
                    bar = bar_shown()
                    sizes["full, bar"] = tall()
                    bar_closed()
                    self.leave_full_screen(page)
                    # The page in a window of the same size (emulated: a headless window
                    # keeps to sizes of its own).
                    page.zoom(*screen, dpr)
                    sizes["page"] = tall()
                    bar_shown()
                    sizes["page, bar"] = tall()
                    bar_closed()
                    page.unzoom()
                    self.assertGreaterEqual(sizes["full"], sizes["page"] - 0.01, sizes)
                    self.assertGreaterEqual(sizes["full, bar"], sizes["page, bar"] - 0.01, sizes)
                    self.assertLessEqual(sizes["full"] - sizes["full, bar"], bar + 1.01, sizes)
                    self.assertGreater(bar, 0)

    def test_in_full_screen_the_playing_line_names_what_stops_it(self):
        """The line on a playing recording says how "終了" stops it: in full screen F10,
        which brings the menu bar down over the field (where the keyboard then goes), or on a
        touch screen leaving full screen. The menu is never open out of sight."""
        body = ("# quorvax test\nfloor 16\nrng seed 7\nwait 200\nkey 13\nwait 400\nkey 13\n"
                "wait 86400000\nkey 13\n")
        for lang, touch in (("ja", False), ("en", False), ("ja", True), ("en", True)):
            with self.subTest(lang=lang, touch=touch):
                page = self.open(lang=lang, touch=touch, width=900, height=700,
                                 screen=(900, 700), files={"games/long.txt": body.encode()})
                say = lambda key: page.js("return quorvax.say(arguments[0])", key)  # noqa
                page.js("location.hash = '#watch=games/long.txt'")
                wait_until(lambda: page.playback() == 1, message="the recording playing")
                self.assertIn(say("playing-stop"), page.notice())
                self.enter_full_screen(page)
                full = say("playing-stop-full-touch" if touch else "playing-stop-full")
                wait_until(lambda: full in page.notice(), message="the line for full screen")
                self.assertEqual(wrong_language(page.notice(), lang, ("long.txt",)), "")
                self.assertIn("F10" if not touch else "", full)
                field = page.rect("#field")
                page.key("F10")
                self.assertEqual(page.js("return document.activeElement.id"), "item-end")
                # In sight and on top: the item is what a click at its middle would hit.
                bar = page.rect("#menubar")
                self.assertTrue(bar[1] >= -0.01 and bar[3] > 0, bar)
                self.assertTrue(page.js("""const r = document.getElementById('item-end')
                    .getBoundingClientRect();
                    return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
                      === document.getElementById('item-end');"""))
                self.assertEqual(page.rect("#field"), field, "the field moved under the menu")
                page.key("Enter", "Enter", "\r")
                wait_until(lambda: page.playback() == 4, message="the recording stopped")
                self.assertTrue(page.js("return !!document.fullscreenElement"))
                wait_until(lambda: page.rect("#menubar")[3] <= 0.01, message="the bar away")
                self.leave_full_screen(page)
                self.assertGreaterEqual(page.rect("#menubar")[1], 0)

    def test_zooming_in_never_makes_the_field_smaller(self):
        """Browser zoom keeps the window's device pixels and grows the bars. Zooming in, the
        field shrinks at most to the room: filling the room, it is never smaller than the
        room allows; in whole steps, it keeps its size while the room under the menu holds
        it, shrinks only to the room when it does not (never by a whole step), and a field
        shown 1:1 doubles at 200 % where that fits. Modelled with the DevTools device metrics,
        which change what zoom changes: devicePixelRatio and the CSS viewport (CSS zoom on the
        body would leave both as they are)."""
        page = self.open()
        zooms = (0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 3)
        row = self.row_height(page)
        for steps in (False, True):
            if steps:
                page.click("#steps")
            # Each window (device pixels) as tall again as the row under the field at 100 %.
            for width, height in ((1536, 730), (1366, 657), (1920, 1080), (800, 600)):
                sizes = {}
                height = round(height + row)
                for zoom in zooms:
                    with self.subTest(steps=steps, width=width, height=height, zoom=zoom):
                        page.zoom(width, height, zoom)
                        left, top, right, bottom = page.rect("#field")
                        w, h = right - left, bottom - top
                        menu = page.rect("#menubar")[3]
                        fits = min(width / FIELD_W, self.room(page) / FIELD_H)
                        self.assertAlmostEqual(w / FIELD_W, h / FIELD_H, delta=0.01)
                        self.assertInside(page, (left, top, right, bottom), menu)
                        scale = h / FIELD_H
                        for smaller, size in sizes.items():
                            self.assertGreaterEqual(scale + 0.01, min(size, fits),
                                                    f"smaller than at {smaller}")
                        if not steps:
                            self.assertFills(page)
                        elif zoom == 1:  # crisp: the largest whole scale the room holds
                            self.assertAlmostEqual(scale, int(fits), delta=0.001)
                        if zoom == 2:
                            self.assertGreaterEqual(scale + 0.01, min(2 * sizes[1], fits))
                        sizes[zoom] = scale

    def test_a_small_window_shows_all_of_the_field(self):
        """Where not even one device pixel a field pixel fits, the field is smaller and
        smoothed, never cut off: all of it inside the window, under the menu."""
        page = self.open()
        whole = page.canvas_pixels()[0]
        mean = [sum(p[c] for row in whole for p in row) / (FIELD_W * FIELD_H) for c in range(3)]
        for width, height, ratio in ((320, 480, 1), (400, 300, 1), (683, 300, 1), (400, 300, 2),
                                     (683, 300, 1.5)):
            with self.subTest(width=width, height=height, ratio=ratio):
                page.zoom(width, height, ratio)
                left, top, right, bottom = page.rect("#field")
                menu = page.rect("#menubar")[3]
                self.assertInside(page, (left, top, right, bottom), menu)
                # As large as fits: it touches the room's sides or its top and bottom.
                fits = min(width / FIELD_W, self.room(page) / FIELD_H)
                self.assertAlmostEqual((bottom - top) / FIELD_H, fits, delta=2 / FIELD_H)
                self.assertFills(page)
                # The picture is all there, smoothed: its mean colour is the field's.
                _, _, shot = page.screenshot()
                box = [shot[y][x] for y in range(round(top), round(bottom))
                       for x in range(round(left), round(right))]
                for c in range(3):
                    self.assertAlmostEqual(sum(p[c] for p in box) / len(box), mean[c], delta=3)

    def test_a_hidden_tab_sleeps_and_resumes_where_it_stopped(self):
        page = self.open()
        self.start_play(page)
        page.js("""window.__vis = [];
            document.addEventListener('visibilitychange', () => __vis.push(
              [document.visibilityState, performance.now(), JSON.parse(quorvax.state())]));""")
        page.hide()
        page.wait_for_page_time(page.js("return __vis[0][1]"), 3000)
        page.show()
        (hidden, t_real_hidden, hidden_state), (shown, t_real_shown, shown_state) = wait_until(
            lambda: page.js("return __vis.length >= 2 && __vis"))
        t_hidden, t_shown = hidden_state["t"], shown_state["t"]
        self.assertEqual((hidden, shown), ("hidden", "visible"))
        self.assertGreater(t_real_shown - t_real_hidden, 3000)
        # Nothing ran while hidden; the first step back goes at most 250 ms past the next tick
        # that changes something, and the formation's next step is one.
        pace = hidden_state["timers"]["Tmr_teki"]["Interval"]
        self.assertLessEqual(t_shown - t_hidden, pace + 250)
        self.assertGreater(t_shown - t_hidden, 0)
        self.assertEqual(page.js("return quorvax.hiddenCount()"), 1)
        t = page.state()["t"]
        page.wait_state(lambda s: s["t"] > t + 100, message="the game going on")

    def test_the_page_and_the_runner_give_the_same_dumps(self):
        """Keys and menu commands fed through the page; the script the page wrote of what it
        fed its core, replayed by quorvax-replay, gives the page's dump byte for byte."""
        page = self.open()
        chance = random.Random(20261213)
        plays = [("4", "Digit4", "4"), ("6", "Digit6", "6"), (" ", "Space", " "),
                 ("Enter", "Enter", "\r"), ("g", "KeyG", "g"), ("x", "KeyX", "x")]
        checks = 0
        for step in range(160):
            roll = chance.random()
            if roll < 0.03:
                self.pick(page, "#item-start")
            else:
                key, code, text = chance.choice(plays)
                page.key(key, code, text, auto_repeat=chance.random() < 0.3)
            if chance.random() < 0.2:
                time.sleep(chance.random() * 0.3)
            if step % 40 == 39:
                script, state = page.js("return [quorvax.script(), quorvax.state()]")
                self.assertEqual(replay(script + "dump\n")[-1], state)
                checks += 1
        self.pick(page, "#item-end")
        page.wait_state(lambda s: s["ended"])
        script, state = page.js("return [quorvax.script(), quorvax.state()]")
        self.assertEqual(replay(script + "dump\n")[-1], state)
        self.assertEqual(checks, 4)
        self.assertIn("menu end", script)
        self.assertGreater(json.loads(state)["t"], 2000)


    # ----------------------------------------------------------------------------------
    # Recordings: saved from the page, played in it.

    def wait_download(self, folder, known):
        """The one new finished file in folder (not among known), once Chromium has it:
        Chromium writes a download under another name (hidden, then .crdownload) and gives
        it its own name once whole."""
        def new_file():
            names = set(os.listdir(folder)) - known
            done = [n for n in names if not n.startswith(".") and not n.endswith(".crdownload")]
            return done if len(done) == len(names) == 1 else None
        name = wait_until(new_file, message=f"the download into {folder}")[0]
        known.add(name)
        return os.path.join(folder, name)

    def save(self, page, folder, known):
        """Clicks the page's save button; returns the downloaded file's path and text. The
        runner replays it to its `expect` lines (status 0)."""
        page.click("#save")
        self.assertEqual(page.js("return document.activeElement.id"), "field")
        path = self.wait_download(folder, known)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        lines = text.splitlines()
        self.assertTrue(lines[0].startswith("# "), lines[0])
        self.assertEqual(lines[1], "floor 16")
        self.assertRegex(lines[2], r"^rng seed [0-9]+$")
        self.assertTrue(lines[-2].startswith("expect clock 16 "), lines[-2])
        self.assertTrue(lines[-1].startswith("expect state {"), lines[-1])
        self.assertEqual(runner_status(path), (0, ""))
        return path, text

    def play_to_end(self, page, path, timeout):
        """Opens a recording with the file picker and waits until it stops playing; returns
        the playback status."""
        page.open_file(path)
        name = os.path.basename(path)
        wait_until(lambda: page.playback() != 0 and name in page.notice(),
                   message="the recording to start")
        return self.playback_end(page, timeout)

    @staticmethod
    def playback_end(page, timeout=30):
        """Waits while the page plays a recording; returns how it ended."""
        return wait_until(lambda: (lambda s: s if s != 1 else None)(page.playback()),
                          timeout=timeout, message="the recording's end")

    def test_a_saved_game_replays_in_the_runner_and_plays_back_in_the_page(self):
        folder = tempfile.mkdtemp(prefix="quorvax-downloads-")
        self.addCleanup(shutil.rmtree, folder, True)
        known = set()
        page = self.open(downloads=folder)
        self.start_play(page)
        self.land(page, lambda: page.type_char("6"), 54, in_play)
        self.land(page, lambda: page.type_char(" "), 32, can_fire)
        # Saved in play: named by the local time of the click.
        before = time.time()
        path, text = self.save(page, folder, known)
        after = time.time()
        stamps = {time.strftime("%Y%m%d-%H%M%S", time.localtime(t))
                  for t in range(int(before), int(after) + 2)}
        got = re.fullmatch(r"quorvax-([0-9]{8}-[0-9]{6})\.txt", os.path.basename(path))
        self.assertTrue(got, os.path.basename(path))
        self.assertIn(got.group(1), stamps)
        self.assertIn("key 54", text.splitlines())
        self.assertIn("key 32", text.splitlines())
        # Saved after "終了": the recording ends with it.
        self.end(page)
        ended_path, ended = self.save(page, folder, known)
        self.assertIn("menu end", ended.splitlines())
        self.assertEqual(expected_state(ended), page.js("return quorvax.state()"))
        # Saved again, maybe within the same second: a second file, the first one kept.
        self.assertEqual(self.save(page, folder, known)[1], ended)
        with open(ended_path, encoding="utf-8") as f:
            self.assertEqual(f.read(), ended)
        # A new game is a new recording: nothing of the game before it.
        page.click("#again")
        page.wait_state(lambda s: not s["ended"] and s["vars"]["Game_mode"] == 0)
        page.type_char("4")
        page.wait_script(lambda s: keys(s, 52) == 1, "key 52")
        _, fresh = self.save(page, folder, known)
        self.assertEqual([l for l in fresh.splitlines() if l.startswith(("key", "menu"))],
                         ["key 52"])
        # Played in the page, the ended game's recording reaches its recorded end at its own
        # pace; meanwhile keys and "ゲームスタート" do nothing.
        page.open_file(ended_path)
        wait_until(lambda: page.playback() == 1, message="the recording playing")
        self.assertIn("再生しています", page.notice())
        page.type_char("\r")  # on the title: had it reached the game, the replay would differ
        page.click("#menu-game")
        self.assertTrue(page.js("return document.getElementById('item-start').disabled"))
        page.key("Escape")
        status = self.playback_end(page, timeout=60)
        self.assertEqual(status, 2, page.notice())
        self.assertIn("記録どおり", page.notice())
        self.assertEqual(page.js("return quorvax.state()"), expected_state(ended))

    def test_a_window_recording_plays_to_its_end_and_a_changed_copy_differs(self):
        if GAME is None:
            self.skipTest("no --game: the window's recording needs the game")
        from xharness import Game, XServer
        folder = tempfile.mkdtemp(prefix="quorvax-record-")
        self.addCleanup(shutil.rmtree, folder, True)
        recording = os.path.join(folder, "window.txt")
        x = XServer()
        self.addCleanup(x.stop)
        game = Game(x, GAME, args=["--record", recording])
        self.addCleanup(game.stop)

        def recorded():  # the whole lines the window has written so far
            with open(recording, encoding="utf-8") as f:
                text = f.read()
            return text[:text.rfind("\n") + 1]

        def typed(key, code):  # types a key and waits until the window has recorded it
            count = keys(recorded(), code)
            game.key(key)
            return wait_until(lambda: (lambda r: r if keys(r, code) > count else None)(
                recorded()), message=f"key {code} in the recording")
        typed("Return", 13)
        typed("Return", 13)

        # "6" until one moves the ship, as read back from the recording in the runner: keys
        # that come before play (the START banner) are recorded and do nothing.
        def moved():
            so_far = typed("6", 54)
            was, now = around_key(so_far, 54, keys(so_far, 54) - 1)
            return now["objects"]["Ziki"]["Left"] > was["objects"]["Ziki"]["Left"]
        wait_until(moved, timeout=30, every=0.2, message="a 6 that moves the ship")
        typed("space", 32)
        x.xlib.close_window(int(game.window))
        self.assertEqual(game.wait_exit(10), 0, game.output())
        with open(recording, encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.splitlines()[-1].startswith("expect state {"))
        # A copy without the last "6" that moved the ship ends elsewhere.
        lines = text.splitlines()
        last_6 = max(i for i, line in enumerate(lines) if line == "key 54")
        changed = os.path.join(folder, "changed.txt")
        with open(changed, "w", encoding="utf-8") as f:
            f.write("\n".join(lines[:last_6] + lines[last_6 + 1:]) + "\n")

        page = self.open()
        length = json.loads(expected_state(text))["t"] / 1000
        status = self.play_to_end(page, recording, timeout=length + 30)
        self.assertEqual(status, 2, page.notice())
        self.assertIn("記録どおり", page.notice())
        self.assertEqual(page.js("return quorvax.state()"), expected_state(text))
        # Its end was "終了" (the window closed): the page's game is over too, and the page's
        # own recording, begun with the played game, replays to it.
        self.assertFalse(page.js("return document.getElementById('ended').hidden"))
        self.same_as_runner(page)
        status = self.play_to_end(page, changed, timeout=length + 30)
        self.assertEqual(status, 3, page.notice())
        self.assertRegex(page.notice(), r"line [0-9]+: ")
        self.assertIn("changed.txt", page.notice())

    def test_watch_plays_a_recording_of_the_site_and_refuses_another_origin(self):
        body = "# quorvax test\nfloor 16\nrng seed 7\nwait 200\nkey 13\nwait 400\nkey 13\n"
        end = replay(body + "dump\n")[-1]
        # Another origin gets no request at all: a server that counts what it is asked.
        asked = []

        class Counting(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                asked.append(self.path)
                self.send_error(404)

            def log_message(self, *args):
                pass
        other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Counting)
        self.addCleanup(other.server_close)
        threading.Thread(target=other.serve_forever, daemon=True).start()
        self.addCleanup(other.shutdown)
        elsewhere = f"http://localhost:{other.server_address[1]}/game.txt"

        page = self.open(files={
            "games/checked.txt": (body + f"expect state {end}\n").encode(),
            "games/unchecked.txt": body.encode(),
            "games/long.txt": (body + "wait 86400000\nkey 13\n").encode(),
            "games/bad.txt": (body + "jump 3\n").encode()})
        cases = [  # (#watch= value, playback status at the end, what the bar says)
            ("games/checked.txt", 2, "記録どおり"),
            ("/games/unchecked.txt", 5, "確かめる結果は記録にありません"),
            (f"{page.base}games/checked.txt", 2, "記録どおり"),
            ("games/bad.txt", 0, "line 8: "),
            (elsewhere, 0, "not on this site"),
            ("games/%zz.txt", 0, "not an address"),
        ]
        for n, (address, status, says) in enumerate(cases):
            with self.subTest(address):
                # Opened from a link: a page loaded with the address.
                page.load(f"{page.url}?case={n}#watch={address}")
                wait_until(lambda: says in page.notice(), message=f"the bar to say {says}")
                if status:
                    self.assertEqual(self.playback_end(page), status, page.notice())
                    self.assertIn(says, page.notice())
                    self.assertEqual(page.state()["vars"]["Game_mode"], 1)
                else:
                    self.assertEqual(page.playback(), 0)
                    self.assertEqual(page.var("Game_mode"), 0)
        self.assertEqual(asked, [], "another origin was asked")
        # A link followed on the page itself; "終了" stops it before its end.
        page.js("location.hash = '#watch=games/long.txt'")
        wait_until(lambda: page.playback() == 1, message="the recording playing")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 1, timeout=15, message="play")
        self.pick(page, "#item-end")
        wait_until(lambda: page.playback() == 4, message="the recording stopped")
        self.assertIn("「終了」で止めました", page.notice())
        self.assertTrue(page.state()["ended"])

    def test_a_watch_address_is_taken_once_and_a_trailing_wait_is_kept(self):
        """The recording's last wait holds the game on the page's clock as in the runner; the
        address leaves the location, so asking for it again plays it again and a reload
        opens a fresh game. A table's recording whose entry cannot be had (here /api/games/5
        is a folder's listing, not an entry) is named by its file."""
        body = "# quorvax test\nfloor 16\nrng seed 1\nwait 200\nkey 13\nwait 3000\n"
        end = replay(body + "dump\n")[-1]
        self.assertEqual(json.loads(end)["t"], 3200)
        page = self.open(files={"api/games/5/recording": body.encode()})
        page.load(f"{page.url}#watch=api/games/5/recording")
        began = 0  # the page's clock starts with the page, before the recording
        for n in range(2):
            with self.subTest(time=n + 1):
                if n:  # the same address again, from the page itself
                    page.type_char("\r")
                    page.wait_state(lambda s: s["vars"]["Game_mode"] == 1, timeout=15,
                                    message="the player's own play")
                    began = page.js("const t = performance.now();"
                                    "location.hash = '#watch=api/games/5/recording'; return t;")
                wait_until(lambda: page.playback() == 1, message="the recording playing")
                self.assertEqual(page.js("return location.hash"), "")
                self.assertEqual(page.driver.current_url, page.url)
                self.assertIn("「recording」", page.notice().replace("“", "「").replace("”", "」"))
                self.assertEqual(self.playback_end(page), 5, page.notice())
                self.assertGreaterEqual(page.now() - began, 3200 - 1)
                # Nothing moves the score table's screen on: the state is the one it ended in.
                self.assertEqual(page.js("return quorvax.state()"), end)
        page.driver.refresh()
        wait_until(lambda: page.js("return !!window.quorvax"), message="the game to load")
        self.assertEqual((page.playback(), page.notice(), page.var("Game_mode")), (0, "", 0))

    def test_a_refused_file_changes_nothing(self):
        """A file that is not a recording gets one line naming the reason (and the line),
        from the file picker or dropped on the page; the game and its recording go on as they
        were."""
        folder = tempfile.mkdtemp(prefix="quorvax-refused-")
        self.addCleanup(shutil.rmtree, folder, True)
        large = os.path.join(folder, "large.txt")
        with open(large, "wb") as f:
            f.truncate(16 * 1024 * 1024 + 1)
        recording = "# quorvax test\nfloor 16\nrng seed 7\nwait 200\nkey 13\nwait 400\n"
        cases = [  # (file name, its bytes (None: the large file), how it comes, the bar says)
            ("binary.txt", b"floor 16\n\x00\x01\x02\xff\n", "picker", "NUL"),
            ("badline.txt", (recording + "foo 1\n").encode(), "drop", "line 7: "),
            ("shot.txt", (recording + "shot title\n").encode(), "picker", "line 7: "),
            ("large.txt", None, "picker", "larger than 16 MiB"),
            ("large-dropped.txt", None, "drop", "larger than 16 MiB"),
            ("dropped-binary.txt", b"\x00" * 64, "drop", "line 1: "),
        ]
        page = self.open()
        for text in ("4", "x"):  # on the title screen, where the game waits for Return
            page.type_char(text)
        page.wait_script(lambda s: keys(s, 120) == 1, "key 120")
        for name, data, how, says in cases:
            with self.subTest(name):
                script, state = page.js("return [quorvax.script(), quorvax.state()]")
                if data is None and how == "picker":
                    page.open_file(large)
                elif data is None:
                    # Refused from its size alone: not a byte of it is read.
                    page.drop_unread_file(name, 16 * 1024 * 1024 + 1)
                elif how == "picker":
                    path = os.path.join(folder, name)
                    with open(path, "wb") as f:
                        f.write(data)
                    page.open_file(path)
                else:
                    page.drop_file(name, data)
                notice = wait_until(lambda: (lambda t: t if name in t else None)(page.notice()),
                                    message="the refusal")
                self.assertIn(says, notice)
                self.assertEqual(len(notice.splitlines()), 1, notice)
                self.assertEqual(page.js("return [quorvax.script(), quorvax.state()]"),
                                 [script, state])
                self.assertEqual(page.playback(), 0)
                if name == "large-dropped.txt":
                    self.assertEqual(page.js("return window.__reads"), 0)
        # In play, a refused file leaves the game running, and its recording replays.
        page.click("#notice-close")
        self.assertEqual(page.notice(), "")
        self.start_play(page)
        page.drop_file("during-play.txt", b"\x00")
        wait_until(lambda: "during-play.txt" in page.notice(), message="the refusal")
        t = page.state()["t"]
        page.wait_state(lambda s: s["t"] > t + 200, message="the game going on")
        self.same_as_runner(page)

    def test_the_keys_are_named_under_the_field(self):
        """A first visit needs no README: the row under the field names the keys as printed
        on them, in the browser's language, in any window. A touch screen names no keys: the
        touch buttons are there instead."""
        says = {"ja": ("スタート", "移動", "発射"), "en-US": ("starts", "move", "fires")}
        for kw in ({}, {"width": 320, "height": 480}, {"lang": "en-US"},
                   {"touch": True, "width": 480, "height": 760},
                   {"touch": True, "width": 480, "height": 760, "lang": "en-US"}):
            with self.subTest(**kw):
                page = self.open(**kw)
                if kw.get("touch"):
                    self.assertTrue(page.js("return document.getElementById('keys').hidden"))
                    self.assertEqual(page.js("return [...document.querySelectorAll('kbd')]"
                                             ".filter((k) => k.getClientRects().length)"
                                             ".length"), 0)
                    self.assertEqual(page.js("return [...document.querySelectorAll("
                                             "'#touch button')].map((b) => b.textContent)"),
                                     ["◀ 4", "6 ▶", page.js("return quorvax.say('touch-fire')"),
                                      "Return"])
                    self.assertNotIn("Esc", page.js(
                        "return document.getElementById('fullscreen').title"))
                    continue
                self.assertEqual(page.js("return [...document.querySelectorAll('#keys kbd')]"
                                         ".map((k) => k.textContent)"),
                                 ["Return", "4", "6", "←", "→", "Space"])
                text = page.js("return document.getElementById('keys').textContent")
                for word in says[kw.get("lang", "ja")]:
                    self.assertIn(word, text)
                keys_box = page.rect("#keys")
                self.assertGreaterEqual(keys_box[1], page.rect("#field")[3] - 0.01)
                self.assertInside(page, page.rect("#field"), page.rect("#menubar")[3])
                width, height = page.viewport()
                self.assertTrue(keys_box[0] >= 0 and keys_box[2] <= width + 0.01
                                and keys_box[3] <= height + 0.01, keys_box)

    def assertMessage(self, lang, got, sentence, detail=None, names=()):
        """A message as [sentence, control, detail, open]: the sentence expected, whole in
        the language; with a detail, one that holds detail behind a closed control named in
        the language; without, no control."""
        said, control, behind, opened = got
        self.assertEqual(said, sentence)
        self.assertEqual(wrong_language(said, lang, names), "")
        if detail is None:
            self.assertEqual((control, behind), ("", ""), said)
            return
        self.assertEqual(wrong_language(control, lang), "")
        self.assertIn(detail, behind)
        self.assertNotIn(behind, said)
        self.assertFalse(opened, "the detail shows before it is asked for")

    def test_every_text_of_the_page_is_in_the_browsers_language(self):
        """Japanese for a Japanese browser, English for any other: the page's own texts,
        titles and labels, and every refusal of a recording as one sentence in that language,
        with the reason behind its "details" control. The game's menus stay as they are."""
        recording = "# quorvax test\nfloor 16\nrng seed 7\nwait 200\nkey 13\nwait 400\n"
        files = {"games/bad.txt": (recording + "jump 3\n").encode()}
        lines = "return document.getElementById('notice-text').children.length"
        for lang, want in (("ja", "ja"), ("en-US", "en"), ("fr-FR", "en"), ("ja-JP", "ja")):
            with self.subTest(lang=lang):
                page = self.open(lang=lang, files=files)
                self.assertEqual(page.js("return [navigator.languages[0], quorvax.lang,"
                                         " document.documentElement.lang]"), [lang, want, want])
                say = lambda key, *args: page.js(  # noqa: E731
                    "return quorvax.say(...arguments)", key, *args)
                texts = page.js("""return [
                    ...[...document.querySelectorAll('[data-say]')].map((e) => e.textContent),
                    ...[...document.querySelectorAll('[data-say-title]')].map((e) => e.title),
                    ...[...document.querySelectorAll('[data-say-label]')]
                      .map((e) => e.getAttribute('aria-label'))];""")
                self.assertGreater(len(texts), 15)
                for text in texts:
                    self.assertEqual(wrong_language(text, want), "")
                self.assertEqual(page.js("return ['menu-game', 'item-start', 'item-end',"
                                         " 'menu-help'].map((id) =>"
                                         " document.getElementById(id).textContent)"),
                                 ["ゲーム", "ゲームスタート", "終了", "ヘルプ"])
                # Each refusal alone on the bar: (how it comes, the file's name, the sentence's
                # key, what the reason behind it holds).
                missing = "missing.txt"
                cases = [
                    (lambda: page.load(f"{page.url}?1#watch=games/{missing}"), missing,
                     "refused-fetch", "HTTP 404"),
                    (lambda: page.load(f"{page.url}?2#watch=games/bad.txt"), "bad.txt",
                     "refused-recording", "line 7: "),
                    (lambda: page.load(f"{page.url}?3#watch=http://localhost:9/game.txt"),
                     "http://localhost:9/game.txt", "refused-elsewhere", "not on this site"),
                    (lambda: page.load(f"{page.url}?4#watch=games/%zz.txt"), "games/%zz.txt",
                     "refused-address", "not an address"),
                    (lambda: page.drop_unread_file("huge.txt", 16 * 1024 * 1024 + 1),
                     "huge.txt", "refused-large", "larger than 16 MiB"),
                    (lambda: page.drop_file("nul.txt", b"\x00" * 8), "nul.txt",
                     "refused-recording", "line 1: "),
                ]
                for come, name, key, reason in cases:
                    with self.subTest(key=key, name=name):
                        page.load(f"{page.url}?fresh")
                        come()
                        wait_until(lambda: page.js(lines) == 1, message="the refusal")
                        got, = page.notice_lines()
                        self.assertMessage(want, got, say(key, name), reason,
                                           names=(name, "QUORVAX"))
                        logged = page.errors()  # only the missing file's status line
                        self.assertEqual([e["message"] for e in logged
                                          if name != missing or "404" not in e["message"]], [])
                # Two files dropped at once: one sentence, nothing behind it.
                page.load(f"{page.url}?fresh")
                page.js("""const carried = new DataTransfer();
                    for (const name of ['a.txt', 'b.txt'])
                      carried.items.add(new File(['x'], name, {type: 'text/plain'}));
                    document.getElementById('field').dispatchEvent(new DragEvent('drop',
                      {dataTransfer: carried, bubbles: true, cancelable: true}));""")
                got, = page.notice_lines()
                self.assertMessage(want, got, say("refused-many", 2))
                # The reason opens under its control, and the field makes room for it.
                page.load(f"{page.url}?5#watch=games/bad.txt")
                wait_until(lambda: page.js(lines) == 1, message="the refusal")
                field = page.rect("#field")
                page.click("#notice-text summary")
                self.assertTrue(page.message(
                    page.js("return document.getElementById('notice-text').firstChild"))[3])
                wait_until(lambda: page.rect("#field") != field, message="the field placed")
                self.assertInside(page, page.rect("#field"), page.rect("#notice")[3])
                self.assertEqual(page.js("return document.activeElement.id"), "field")
                # A browser without WebAssembly: the page says so, the reason behind it.
                failed = say("failed")
                page.cdp("Page.addScriptToEvaluateOnNewDocument",
                         source="delete window.WebAssembly;")
                page.driver.get(page.url)
                wait_until(lambda: page.js("return !document.getElementById('failed').hidden"),
                           message="the page to give up")
                self.assertMessage(want, page.message("failed"), failed,
                                   "WebAssembly", names=("QUORVAX",))
                page.errors()  # what the core's loader logged without WebAssembly

    def test_a_played_recording_is_told_truly_in_the_browsers_language(self):
        """Each end of a played recording, as a sentence in the page's language that is true
        of the screen: "play on from here" only where the game goes on, never under the bar
        of a game that its recording's "終了" froze."""
        body = "# quorvax test\nfloor 16\nrng seed 7\nwait 200\nkey 13\nwait 400\nkey 13\n"
        end = replay(body + "dump\n")[-1]
        frozen = body + "wait 300\nmenu end\n"
        frozen_end = replay(frozen + "dump\n")[-1]
        other = replay(body + "wait 900\ndump\n")[-1]
        files = {"games/checked.txt": (body + f"expect state {end}\n").encode(),
                 "games/unchecked.txt": body.encode(),
                 "games/ended.txt": (frozen + f"expect state {frozen_end}\n").encode(),
                 "games/differs.txt": (body + f"expect state {other}\n").encode(),
                 "games/long.txt": (body + "wait 86400000\nkey 13\n").encode()}
        for lang, want in (("ja", "ja"), ("en-GB", "en")):
            with self.subTest(lang=lang):
                page = self.open(lang=lang, files=files)
                say = lambda key, *args: page.js(  # noqa: E731
                    "return quorvax.say(...arguments)", key, *args)
                two = (lambda a, b: a + b) if want == "ja" else (lambda a, b: f"{a} {b}")
                play_on = say("play-on")
                # (file, status at its end, the sentence, what is behind it, frozen)
                cases = [
                    ("checked.txt", 2, two(say("played", "checked.txt"), play_on), None, False),
                    ("unchecked.txt", 5, two(say("played-unchecked", "unchecked.txt"), play_on),
                     None, False),
                    ("differs.txt", 3, two(say("played-differed", "differs.txt"), play_on),
                     "expect state", False),
                    ("ended.txt", 2, say("played", "ended.txt"), None, True),
                ]
                for name, status, sentence, detail, ended in cases:
                    with self.subTest(name=name):
                        page.load(f"{page.url}?{name}#watch=games/{name}")
                        wait_until(lambda: page.playback() != 0, message="the recording")
                        self.assertEqual(self.playback_end(page), status, page.notice())
                        got, = page.notice_lines()
                        self.assertMessage(want, got, sentence, detail, names=(name,))
                        self.assertEqual(page.js("return !document.getElementById('ended')"
                                                 ".hidden"), ended)
                        self.assertEqual(play_on in got[0], not ended)
                # Playing, then stopped by "終了": each line as the screen is.
                page.load(f"{page.url}?long#watch=games/long.txt")
                wait_until(lambda: page.playback() == 1, message="the recording playing")
                got, = page.notice_lines()
                self.assertMessage(want, got, say("playing", "long.txt", say("playing-stop")),
                                   names=("long.txt",))
                self.pick(page, "#item-end")
                wait_until(lambda: page.playback() == 4, message="the recording stopped")
                got, = page.notice_lines()
                self.assertMessage(want, got, say("played-stopped", "long.txt"),
                                   names=("long.txt",))
                self.assertFalse(page.js("return document.getElementById('ended').hidden"))
                self.assertEqual(wrong_language(page.js(
                    "return document.getElementById('ended').textContent"), want), "")

    def test_touch_buttons_start_again_on_a_frozen_game(self):
        """On a game frozen by "終了", the touch buttons "Return" and "発射" press "もう一度
        はじめる", as Return and a pad's Start do; the move buttons leave it frozen."""
        page = self.open(touch=True, width=480, height=760)
        for button in (RETURN, FIRE):
            with self.subTest(button=button):
                self.start_play(page)
                ended = self.end(page)
                page.tap(LEFT)
                page.wait_for_page_time(page.now(), 200)
                self.assertEqual(page.state(), ended)
                page.tap(button)
                fresh = page.wait_state(lambda s: not s["ended"], message="a new game")
                self.assertEqual((fresh["vars"]["Game_mode"], fresh["objects"]["Title"]["Visible"]),
                                 (0, True))
                self.assertTrue(page.js("return document.getElementById('ended').hidden"))
                # The press started the game and typed nothing into it.
                self.assertEqual([l for l in page.script().splitlines()
                                  if l.startswith(("key", "menu"))], [])

def main():
    global SITE, REPLAY, GAME
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--site", required=True)
    parser.add_argument("--replay", required=True)
    parser.add_argument("--game")
    args, rest = parser.parse_known_args()
    SITE, REPLAY, GAME = args.site, args.replay, args.game
    if not os.path.exists(os.path.join(SITE, "index.html")):
        print(f"SKIP: no web build in {SITE} (make web builds it)")
        return 77
    for tool in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        if not os.access(tool, os.X_OK):
            print(f"SKIP: {tool} is missing (scripts/setup.sh installs it)")
            return 77
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        return 77  # nothing ran: CTest shows the case skipped, not passed
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
