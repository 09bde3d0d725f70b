#!/usr/bin/env python3
"""End-to-end tests: the built quorvax in its own Xvfb, played with real X key and mouse
events (xdotool through XTEST), checked on screenshots of its window against the game's
own pictures.

    test_window.py --game PATH --assets SRC/assets --icons DATA/icons [unittest args]

Real time is unavoidable here: every wait polls screenshots until a state shows, with a
timeout, and asserts on what the window shows, not on when.
"""

import argparse
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # leave the source tree as it is
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xharness import (BLACK, FIELD_H, FIELD_W, PICTURE_TOP, RED, WHITE,  # noqa: E402
                      Game, Image, XServer, read_xpm, wait_until)

GAME = ICONS = REPLAY = None
APP_ID = "io.github.quorvax.Quorvax"
P = {}  # the game's pictures, by name


def px(twips):
    """Twips to whole logical pixels, rounded to nearest as the view draws them."""
    return int(twips / 15 + 0.5)


SHIP_TOP = px(4440)
SHIP_CENTRE = 3030                  # the ship's Left at every stage start, twips
BUNKER_TOP = px(3960)
BUNKER_LEFTS = [px(555 + 1200 * c) for c in range(5)]
ENEMY_ROWS = (("teki1", px(720)), ("teki2", px(1080)), ("teki3", px(1440)))


# ---------------------------------------------------------------------------------------
# What the window shows


def find_all(field, picture, top):
    """Every Left where `picture` shows whole at `top`."""
    corner = picture[0][0]
    return [x for x in range(FIELD_W - len(picture[0]) + 1)
            if field.px(x, top) == corner and field.shows(picture, x, top)]


def formation(field):
    """The Left of the top-left enemy while all fifteen enemies show, in three rows of five
    standing under each other, else None."""
    columns = None
    for name, top in ENEMY_ROWS:
        found = find_all(field, P[name], top)
        if len(found) != 5 or (columns is not None and found != columns):
            return None
        columns = found
    return columns[0]


def ship_left(field):
    found = find_all(field, P["ziki"], SHIP_TOP)
    return found[0] if len(found) == 1 else None


def bunker_state(field, c):
    left = BUNKER_LEFTS[c]
    for name in ("bunker", "blast1", "blast2"):
        if field.shows(P[name], left, BUNKER_TOP):
            return name
    h, w = len(P["bunker"]), len(P["bunker"][0])
    if all(col == BLACK for _, _, col in field.pixels(left, BUNKER_TOP, left + w, BUNKER_TOP + h)):
        return "gone"
    return "other"


def shot_tops(field, left):
    """Tops of the 2 x 7 white rectangles (a player's shot) whose left column is `left`."""
    w, h = px(30), px(105)
    return [y for y in range(FIELD_H - h + 1)
            if (y == 0 or field.px(left, y - 1) != WHITE)
            and all(field.px(left + dx, y + dy) == WHITE for dx in range(w) for dy in range(h))]


def on_title(f):
    return f.shows(P["title"], 0, PICTURE_TOP)


def on_score_table(f):
    return f.shows(P["advance"], 0, PICTURE_TOP)


def red_banner(f):
    return f.count(RED, 0, px(2160), FIELD_W, px(2160) + 30) > 100


# ---------------------------------------------------------------------------------------


class Window(unittest.TestCase):
    """Each test has its own X server and its own game."""

    def setUp(self):
        self.x = XServer()
        self.addCleanup(self.x.stop)

    def start(self, **kw):
        game = Game(self.x, GAME, **kw)
        self.addCleanup(game.stop)
        return game

    def start_calm(self):
        """A game in which the enemies never fire and no saucer comes: every roll is 0.99, so
        no fire roll (7 r) and no saucer roll (200 r) is ever 0. The ship cannot be hit
        however long a test takes on a loaded machine; a game with random fire would lose
        its ship, and be laid out anew, at a moment the test cannot choose."""
        folder = tempfile.mkdtemp(prefix="quorvax-calm-")
        self.addCleanup(shutil.rmtree, folder, True)
        script = os.path.join(folder, "calm.txt")
        with open(script, "w") as f:
            f.write("rng fixed 0.99\n")
        return self.start(args=["--play", script])

    def start_stage(self, game):
        """Return on the title, Return on the score table; wait for the formation."""
        game.wait_for("the title picture", on_title)
        game.key("Return")
        game.wait_for("the score table", on_score_table)
        game.key("Return")
        game.wait_for("the red START banner", red_banner)
        game.wait_for("the fifteen enemies", lambda f: formation(f) is not None, 10)

    def menu(self, game):
        """Open the menu "ゲーム" with the mouse; once it shows its two lines of text, return
        (popup id, x, y, width, height, its picture, the row spans of its two lines)."""
        game.click(20, game.menu_bar_height() // 2)

        def drawn():
            for popup in self.x.xlib.popups():
                image = self.x.xlib.grab(popup[0])
                if image is not None and len(self.menu_items(image)) == 2:
                    return (*popup, image, self.menu_items(image))
            return None
        return wait_until("the menu ゲーム to open with two items", drawn, 10, 0.05)

    @staticmethod
    def menu_items(image):
        """Row spans of the popup's lines of text, greyed or not; the separator, one row
        high, does not count."""
        spans, start = [], None
        for y in range(2, image.height - 1):  # inside the popup's frame
            ink = y < image.height - 2 and min(
                sum(image.px(x, y)) // 3 for x in range(3, image.width - 3)) < 250
            if ink and start is None:
                start = y
            elif not ink and start is not None:
                if y - start > 2:
                    spans.append((start, y))
                start = None
        return spans

    @staticmethod
    def darkest(image, span):
        return min(sum(image.px(x, y)) // 3
                   for y in range(*span) for x in range(3, image.width - 3))

    def click_root(self, x, y):
        self.x.xdotool("mousemove", "--sync", x, y)
        self.x.xdotool("click", 1)

    # -----------------------------------------------------------------------------------

    def test_title_score_table_banner_and_march(self):
        game = self.start()
        title = game.wait_for("the title picture", on_title)
        # Both ways of reading the window agree (the fast one serves the 60 ms states).
        self.assertEqual(game.grab(), title.image)
        self.assertEqual(title.count(RED), 0)
        # A fixed-size window, centred on the screen.
        x, y, w, h = game.geometry()
        self.assertEqual(w, FIELD_W)
        self.assertAlmostEqual(x, (self.x.width - w) / 2, delta=1)
        self.assertAlmostEqual(y, (self.x.height - h) / 2, delta=1)
        hints = self.x.xlib.cardinals(game.window, "WM_NORMAL_HINTS")
        self.assertEqual(hints[0] & 0x30, 0x30, "no minimum and maximum size")  # PMin|PMaxSize
        self.assertEqual(hints[5:9], [w, h, w, h])

        game.key("Return")
        table = game.wait_for("the score table", on_score_table)
        self.assertFalse(on_title(table))

        game.key("Return")
        banner = game.wait_for("the red STAGE 1 START banner", red_banner)
        self.assertFalse(on_score_table(banner) or on_title(banner))
        self.assertEqual(ship_left(banner), px(SHIP_CENTRE))
        self.assertEqual([bunker_state(banner, c) for c in range(5)], ["bunker"] * 5)
        left, top, right, bottom = banner.bbox(RED)
        self.assertAlmostEqual((left + right) / 2, px(3195), delta=3)  # centred on W / 2
        self.assertTrue(px(2160) <= top and bottom <= px(2160 + 405), (top, bottom))

        f = game.wait_for("the fifteen enemies", lambda f: formation(f) is not None, 10)
        # The formation marches right in steps of 200 twips from its place at Left 201.
        grid = [px(201 + 200 * k) for k in range(19)]
        first = formation(f)
        self.assertIn(first, grid[:4], "not where a new formation starts")
        later = game.wait_for("the formation to step right",
                              lambda f: (formation(f) or first) > first, 10)
        self.assertIn(formation(later), grid)
        game.wait_for("the banner to scroll away", lambda f: f.count(RED) == 0, 10)

    def runner_shots(self, script, env=None):
        """The runner's `shot` frames of a script, by name, as images."""
        folder = tempfile.mkdtemp(prefix="quorvax-shots-")
        self.addCleanup(shutil.rmtree, folder, True)
        subprocess.run([REPLAY, "--shots", folder], input=script.encode(), env=env,
                       check=True, timeout=20, stdout=subprocess.DEVNULL)
        shots = {}
        for name in os.listdir(folder):
            ppm = subprocess.run(["convert", os.path.join(folder, name), "ppm:-"],
                                 check=True, capture_output=True, timeout=20).stdout
            shots[name[:-len(".png")]] = Image.from_ppm(ppm)
        return shots

    def same_pixels_as_the_runner(self, env=None, scale_option=None):
        """The title, the score table and the START banner over the laid-out field: the
        window's field equals the runner's frame of the same state, pixel for pixel (with
        --scale N, every N x N block one field pixel, each block the runner's pixel)."""
        want = self.runner_shots("shot title\nkey 13\nshot table\nkey 13\nshot banner\n", env)
        game = self.start(env=env, scale_option=scale_option)
        # The banner stands still for a second before it scrolls: time enough to grab it.
        steps = (("title", None, on_title), ("table", "Return", on_score_table),
                 ("banner", "Return", red_banner))
        def field_rows(field):
            return field.logical()

        for name, key, shows in steps:
            if key:
                game.key(key)
            field = game.wait_for(name, shows)
            # Each of these screens stands still for a second or more. On a busy machine the
            # first grab that shows it may not be the whole frame yet, so the window is read
            # until it shows the runner's frame; one that never does fails on its first.
            try:
                field = game.wait_for(f"{name} as the runner draws it",
                                      lambda f: shows(f) and field_rows(f) == want[name], 5)
            except AssertionError:
                pass
            self.assertIsNotNone(field_rows(field),
                                 f"{name}: a field pixel is not one solid block: "
                                 f"{field.block_faults(0, 0, FIELD_W, FIELD_H)[:5]}")
            self.assertEqual(field_rows(field), want[name],
                             f"{name}: the window and the runner differ")
        return game

    def test_window_and_runner_paint_the_same_pixels(self):
        self.same_pixels_as_the_runner()

    def test_scale_option_draws_the_runners_pixels_in_blocks_under_a_normal_menu_bar(self):
        one = self.start()
        one.wait_for("the title picture", on_title)
        _, _, w1, h1 = one.geometry()
        bar = h1 - FIELD_H
        one.stop()

        game = self.same_pixels_as_the_runner(scale_option=2)
        # The client area: the menu bar at its own height, then 840 x 698 of field.
        x, y, w, h = game.geometry()
        self.assertEqual((w, h - bar), (2 * FIELD_W, 2 * FIELD_H))
        self.assertEqual(game.menu_bar_height(), bar)
        image = game.grab()
        self.assertEqual((image.width, image.height), (w, h))
        # Still of fixed size, and centred.
        hints = self.x.xlib.cardinals(game.window, "WM_NORMAL_HINTS")
        self.assertEqual(hints[0] & 0x30, 0x30, "no minimum and maximum size")
        self.assertEqual(hints[5:9], [w, h, w, h])
        self.assertAlmostEqual(x, (self.x.width - w) / 2, delta=1)
        self.assertAlmostEqual(y, (self.x.height - h) / 2, delta=1)

    def test_a_scale_the_screen_cannot_hold_is_lowered_centred_and_said(self):
        one = self.start()
        one.wait_for("the title picture", on_title)
        bar = one.geometry()[3] - FIELD_H
        one.stop()
        # 1280 x 1024 holds scale 2 (840 x 698 and the menu bar), not 3 (1047 rows of field).
        fits = max(s for s in range(1, 9)
                   if FIELD_W * s <= self.x.width and FIELD_H * s + bar <= self.x.height)
        self.assertLess(fits, 8)
        for asked in (8, fits + 1, fits, 1):
            with self.subTest(scale=asked):
                shown = min(asked, fits)
                game = self.start(scale_option=asked)
                game.scale = shown
                game.wait_for(f"the title picture at scale {shown}", on_title)
                x, y, w, h = game.geometry()
                self.assertEqual((w, h), (FIELD_W * shown, FIELD_H * shown + bar))
                self.assertAlmostEqual(x, (self.x.width - w) / 2, delta=1)
                self.assertAlmostEqual(y, (self.x.height - h) / 2, delta=1)
                # The line comes before the window is even mapped; the game is closed before
                # the output is read whole.
                self.x.xlib.close_window(game.window)
                self.assertEqual(game.wait_exit(10), 0, game.output())
                said = [line for line in game.output().splitlines() if "--scale" in line]
                want = ([f"quorvax: --scale {asked} does not fit this "
                         f"{self.x.width}x{self.x.height} screen; using {fits}"]
                        if asked > fits else [])
                self.assertEqual(said, want, game.output())

    def test_without_any_font_the_field_stays_the_same(self):
        # An empty font configuration: no font at all for the game or the runner. Only the
        # menu bar's own text may change.
        folder = tempfile.mkdtemp(prefix="quorvax-nofonts-")
        self.addCleanup(shutil.rmtree, folder, True)
        conf = os.path.join(folder, "fonts.conf")
        with open(conf, "w") as f:
            f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
                    f'<fontconfig><cachedir>{folder}/cache</cachedir></fontconfig>\n')
        env = dict(self.x.env, FONTCONFIG_FILE=conf, FONTCONFIG_PATH=folder)
        self.same_pixels_as_the_runner(env)

    def test_a_recorded_game_replays_and_plays_back_to_its_end(self):
        folder = tempfile.mkdtemp(prefix="quorvax-record-")
        self.addCleanup(shutil.rmtree, folder, True)
        recording = os.path.join(folder, "game.txt")
        game = self.start(args=["--record", recording])
        self.start_stage(game)
        # Moves, shots and a held key, then "g" gives the stage up: the yellow CLEAR banner.
        for k in ("6", "6", "space", "4", "space", "6"):
            game.key(k)
        game.keydown("4")
        time.sleep(0.4)
        game.keyup("4")
        game.key("space")
        time.sleep(0.3)

        # "g" counts only while the formation marches: one that comes while the ship is down
        # after a hit changes nothing, so it is typed again until the banner shows.
        def clear_banner():
            f = game.field()
            if f.count((255, 255, 0)) > 50:
                return f
            game.key("g")
            return None
        wait_until("the yellow CLEAR banner", clear_banner, 20, 0.5)
        popup, x, y, w, h, image, (start, quit_) = self.menu(game)
        self.click_root(x + w // 2, y + (quit_[0] + quit_[1]) // 2)
        self.assertEqual(game.wait_exit(10), 0, game.output())

        with open(recording) as f:
            lines = f.read().splitlines()
        self.assertTrue(lines[0].startswith("# quorvax "), lines[0])
        self.assertEqual(lines[1], "floor 16")
        self.assertRegex(lines[2], r"^rng seed [0-9]+$")
        self.assertIn("key 103", lines)
        self.assertIn("menu end", lines)
        self.assertTrue(lines[-1].startswith("expect state {"), lines[-1])
        self.assertTrue(lines[-2].startswith("expect clock 16 "), lines[-2])

        # The runner replays it to the window's final state: its expect lines hold.
        replay = subprocess.run([REPLAY, recording], capture_output=True, text=True, timeout=60)
        self.assertEqual(replay.returncode, 0, replay.stderr)
        # A replay that ends elsewhere is told apart.
        wrong = os.path.join(folder, "wrong.txt")
        with open(wrong, "w") as f:
            f.write("\n".join(l for l in lines if l != "key 103") + "\n")
        replay = subprocess.run([REPLAY, wrong], capture_output=True, text=True, timeout=60)
        self.assertEqual(replay.returncode, 1)
        self.assertIn("the replay's", replay.stderr)

        # Played back in the window it reaches the same end, and quits with it.
        player = self.start(args=["--play", recording])
        self.assertEqual(player.wait_exit(60), 0, player.output())
        self.assertIn("the playback reached the recorded state", player.output())

    def test_keys_4_and_6_move_the_ship_and_held_keys_repeat(self):
        game = self.start_calm()
        self.start_stage(game)
        self.assertEqual(ship_left(game.field()), px(SHIP_CENTRE))
        for keys, twips in ((["6"], 3130), (["4", "4"], 2930), (["6"], 3030)):
            game.key(*keys)
            game.wait_for(f"the ship at {twips} twips after {keys}",
                          lambda f: ship_left(f) == px(twips), 5)

        # Held down, "6" repeats: one press is one step, a second's hold is many.
        seen = []
        game.keydown("6")
        try:
            t0 = time.monotonic()
            while time.monotonic() - t0 < 1.0:
                left = ship_left(game.field(game.grab()))
                if left is not None and (not seen or seen[-1] != left):
                    seen.append(left)
        finally:
            game.keyup("6")
        self.assertEqual(seen, sorted(seen), "the ship went back while 6 was held")
        settled = wait_until("the ship to come to rest", lambda: self._at_rest(game), 10)
        self.assertGreaterEqual(settled, px(SHIP_CENTRE + 4 * 100),
                                f"positions while held: {seen}")
        time.sleep(0.5)
        self.assertEqual(ship_left(game.field(game.grab())), settled,
                         "the ship moved on after the key was let go")

    def test_arrow_keys_move_the_ship_and_are_recorded_as_4_and_6(self):
        game = self.start_calm()
        self.start_stage(game)
        for keys, twips in ((["Right"], 3130), (["Left", "Left"], 2930), (["Right"], 3030)):
            game.key(*keys)
            game.wait_for(f"the ship at {twips} twips after {keys}",
                          lambda f: ship_left(f) == px(twips), 5)
        # Held, → repeats with the keyboard's auto-repeat.
        game.keydown("Right")
        try:
            game.wait_for("the ship four steps right while → is held",
                          lambda f: (ship_left(f) or 0) >= px(SHIP_CENTRE + 4 * 100), 5,
                          fast=True)
        finally:
            game.keyup("Right")

        # Recorded, the arrows are the game's own keys.
        folder = tempfile.mkdtemp(prefix="quorvax-arrows-")
        self.addCleanup(shutil.rmtree, folder, True)
        recording = os.path.join(folder, "game.txt")
        game.stop()
        game = self.start(args=["--record", recording])
        self.start_stage(game)
        game.key("Right", "Left", "Right")
        self.x.xlib.close_window(game.window)
        self.assertEqual(game.wait_exit(10), 0, game.output())
        with open(recording) as f:
            keys = [l for l in f.read().splitlines() if l.startswith("key ")]
        self.assertEqual(keys, ["key 13", "key 13", "key 54", "key 52", "key 54"])
        replay = subprocess.run([REPLAY, recording], capture_output=True, text=True, timeout=60)
        self.assertEqual(replay.returncode, 0, replay.stderr)

    @staticmethod
    def _at_rest(game):
        first = ship_left(game.field(game.grab()))
        time.sleep(0.3)
        return first if first is not None and first == ship_left(game.field(game.grab())) \
            else None

    def test_bare_alt_tap_leaves_the_keys_to_the_game(self):
        game = self.start_calm()
        self.start_stage(game)
        game.key("Alt_L")
        game.key("4")
        game.wait_for("the ship one step left", lambda f: ship_left(f) == px(2930), 5)
        self.assertEqual(self.x.xlib.popups(), [])
        game.key("6")
        game.wait_for("the ship back at the centre", lambda f: ship_left(f) == px(3030), 5)

    def test_space_fires_and_the_shot_climbs_out_of_the_field(self):
        game = self.start_calm()
        self.start_stage(game)
        game.key("6", "6", "6")  # off every bunker: the shot flies to the top
        game.wait_for("the ship three steps right", lambda f: ship_left(f) == px(3330), 5)
        column = px(3330 + 150)
        game.key("space")
        tops = []
        t0 = time.monotonic()
        while time.monotonic() - t0 < 2.0:
            found = shot_tops(game.field(game.grab()), column)
            if found and (not tops or tops[-1] != found[0]):
                tops.append(found[0])
            if tops and not found:
                break
        self.assertGreaterEqual(len(tops), 2, f"shot seen at {tops}")
        self.assertEqual(tops, sorted(tops, reverse=True), "the shot did not climb")
        self.assertTrue(all((SHIP_TOP - t) % px(150) == 0 for t in tops),
                        f"not on the shot's 150-twip steps up from the ship: {tops}")
        game.wait_for("the shot to leave the field", lambda f: not shot_tops(f, column), 2)

    def test_centre_shot_blows_the_middle_bunker_up(self):
        game = self.start_calm()
        self.start_stage(game)
        states = [bunker_state(game.field(game.grab()), 2)]
        self.assertEqual(states, ["bunker"])
        self.assertEqual(ship_left(game.field()), px(SHIP_CENTRE))
        game.key("space")
        t0 = time.monotonic()
        while time.monotonic() - t0 < 2.0 and states[-1] != "gone":
            f = game.field(game.grab())
            s = bunker_state(f, 2)
            if s != "other" and states[-1] != s:  # "other": the shot itself over it
                states.append(s)
            for c in (3, 4):  # right of the formation's early march: untouched
                self.assertEqual(bunker_state(f, c), "bunker", f"bunker {c}")
        # Each blast picture lasts 60 ms. A machine busy for longer than that keeps the game
        # from waking in time, and it then shows the state it has reached: the window need
        # not show both pictures, but what it shows comes in this order, each picture whole,
        # and ends with the bunker gone.
        blast = ["bunker", "blast1", "blast2", "gone"]
        self.assertEqual(states, [b for b in blast if b in states], "out of order")
        self.assertEqual((states[0], states[-1]), ("bunker", "gone"), f"states seen: {states}")

        # The bunker is spent: a second shot from the same place passes its rows.
        column = px(SHIP_CENTRE + 150)
        game.key("space")
        game.wait_for("the second shot above the bunker",
                      lambda f: any(t < BUNKER_TOP for t in shot_tops(f, column)), 2, fast=True)
        self.assertEqual(bunker_state(game.field(), 2), "gone")

    def test_menu_start_with_the_mouse_then_greyed(self):
        game = self.start()
        game.wait_for("the title picture", on_title)
        popup, x, y, w, h, before, (start, quit_) = self.menu(game)
        self.assertLess(self.darkest(before, start), 80, "ゲームスタート greyed on the title")
        self.click_root(x + w // 2, y + (start[0] + start[1]) // 2)
        game.wait_for("the score table", on_score_table)
        self.assertEqual(self.x.xlib.popups(), [])

        popup, x, y, w, h, after, items = self.menu(game)
        self.assertEqual(items, [start, quit_])
        self.assertLess(self.darkest(after, quit_), 80, "終了 is greyed")
        self.assertGreater(self.darkest(after, start), self.darkest(after, quit_) + 60,
                           "ゲームスタート is not greyed after the start")
        # A greyed item does nothing: the score table stays.
        self.click_root(x + w // 2, y + (start[0] + start[1]) // 2)
        time.sleep(0.3)
        game.key("Escape")
        wait_until("the menu to close", lambda: not self.x.xlib.popups(), 5, 0.05)
        self.assertTrue(on_score_table(game.field()))

    def test_quit_by_menu_or_window_close_ends_with_status_0(self):
        def by_menu_in_play(game):
            self.start_stage(game)
            popup, x, y, w, h, image, (start, quit_) = self.menu(game)
            self.click_root(x + w // 2, y + (quit_[0] + quit_[1]) // 2)

        def by_closing_the_window(game):
            game.wait_for("the title picture", on_title)
            self.x.xlib.close_window(game.window)

        for name, way in (("終了 in play", by_menu_in_play),
                          ("closing the window", by_closing_the_window)):
            with self.subTest(name):
                if name != "終了 in play":  # each game in a server of its own
                    self.x = XServer()
                    self.addCleanup(self.x.stop)
                game = self.start()
                way(game)
                self.assertEqual(game.wait_exit(10), 0, game.output())
                out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                      "^QUORVAX$"], env=self.x.env, capture_output=True)
                self.assertEqual(out.stdout.split(), [], "a QUORVAX window is still shown")

    def test_scale_2_doubles_the_window_with_clean_pixel_blocks(self):
        one = self.start()
        title1 = one.wait_for("the title picture", on_title)
        w1, h1 = title1.image.width, title1.image.height
        one.stop()

        two = self.start(scale=2)
        title2 = two.wait_for("the title picture at scale 2", on_title)
        self.assertEqual((title2.image.width, title2.image.height), (2 * w1, 2 * h1))
        picture = (0, PICTURE_TOP, FIELD_W, PICTURE_TOP + len(P["title"]))
        self.assertEqual(title2.block_faults(*picture)[:5], [])

        two.key("Return")
        two.wait_for("the score table at scale 2", on_score_table)
        two.key("Return")
        banner = two.wait_for("the banner at scale 2", red_banner)
        self.assertEqual(ship_left(banner), px(SHIP_CENTRE))
        self.assertEqual([bunker_state(banner, c) for c in range(5)], ["bunker"] * 5)
        # Below the banner: bunkers, ship and the ground line, every pixel a 2 x 2 block.
        self.assertEqual(banner.block_faults(0, px(2160) + 32, FIELD_W, px(4995) - 1)[:5], [])

        f = two.wait_for("the enemies at scale 2", lambda f: formation(f) is not None, 10)
        self.assertEqual(f.block_faults(0, px(720), FIELD_W, px(1440) + 16)[:5], [])

    def test_fractional_scales_draw_at_the_nearest_whole_scale(self):
        # QT_SCALE_FACTOR=1.5 alone would make a 630-pixel-wide field whose pixels are 1 or 2
        # device pixels; the game draws it at 2, as 1.25 at 1, every pixel a solid block.
        one = self.start()
        title1 = one.wait_for("the title picture", on_title)
        w1, h1 = title1.image.width, title1.image.height
        one.stop()
        picture = (0, PICTURE_TOP, FIELD_W, PICTURE_TOP + len(P["title"]))
        for scale_vars, whole in (({"QT_SCALE_FACTOR": "1.5"}, 2),
                                  ({"QT_SCALE_FACTOR": "1.25"}, 1),
                                  ({"QT_SCREEN_SCALE_FACTORS": "1.5"}, 2)):
            with self.subTest(**scale_vars):
                game = self.start(scale=whole, scale_vars=scale_vars)
                title = game.wait_for(f"the title picture at scale {whole}", on_title)
                self.assertEqual((title.image.width, title.image.height), (whole * w1, whole * h1))
                self.assertEqual(title.block_faults(*picture)[:5], [])
                game.stop()

    def test_a_game_writes_nothing_to_home_or_xdg_dirs(self):
        root = tempfile.mkdtemp(prefix="quorvax-e2e-")
        self.addCleanup(shutil.rmtree, root, True)
        dirs = {"HOME": "home", "XDG_CONFIG_HOME": "config", "XDG_DATA_HOME": "data",
                "XDG_CACHE_HOME": "cache", "XDG_STATE_HOME": "state",
                "XDG_RUNTIME_DIR": "runtime", "TMPDIR": "tmp"}
        env = dict(self.x.env)
        for var, name in dirs.items():
            path = os.path.join(root, name)
            os.mkdir(path, 0o700)
            env[var] = path
        cwd = os.path.join(root, "cwd")
        os.mkdir(cwd)
        # Something to leave alone, as a player's home has.
        with open(os.path.join(root, "home", ".profile"), "w") as f:
            f.write("# a player's file\n")
        before = tree(root)

        game = self.start(env=env, cwd=cwd)
        self.start_stage(game)
        game.key("6", "space")
        time.sleep(0.5)
        self.x.xlib.close_window(game.window)
        self.assertEqual(game.wait_exit(10), 0, game.output())
        self.assertEqual(tree(root), before)

    def test_window_icon_is_the_application_icon(self):
        game = self.start()
        data = self.x.xlib.cardinals(game.window, "_NET_WM_ICON")
        self.assertTrue(data, "the window has no icon")
        icons, i = {}, 0
        while i + 2 <= len(data):
            w, h = data[i], data[i + 1]
            icons[(w, h)] = [v & 0xFFFFFFFF for v in data[i + 2:i + 2 + w * h]]
            i += 2 + w * h
        ours = [s for s in icons if s[0] == s[1] and
                os.path.exists(icon_path(s[0]))]
        self.assertTrue(ours, f"icon sizes {sorted(icons)} match none of ours")
        for size in ours:
            self.assertEqual(icons[size], argb_of_png(icon_path(size[0])), f"icon {size}")


def icon_path(n):
    return os.path.join(ICONS, "hicolor", f"{n}x{n}", "apps", APP_ID + ".png")


def argb_of_png(path):
    raw = subprocess.run(["convert", path, "-depth", "8", "rgba:-"],
                         capture_output=True, check=True).stdout
    return [raw[i + 3] << 24 | raw[i] << 16 | raw[i + 1] << 8 | raw[i + 2]
            for i in range(0, len(raw), 4)]


def tree(root):
    """Every entry under root: kind, size, modification time and content digest."""
    entries = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            digest = None
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            entries[os.path.relpath(path, root)] = (stat.S_IFMT(st.st_mode), st.st_size,
                                                    st.st_mtime_ns, digest)
        entries[os.path.relpath(dirpath, root)] = ("dir", os.lstat(dirpath).st_mtime_ns)
    return entries


def main():
    global GAME, ICONS, REPLAY
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--icons", required=True)
    parser.add_argument("--replay", required=True)
    args, rest = parser.parse_known_args()
    GAME, ICONS, REPLAY = args.game, args.icons, args.replay
    for name in ("title", "advance", "ziki", "bunker", "blast1", "blast2",
                 "teki1", "teki2", "teki3"):
        P[name] = read_xpm(os.path.join(args.assets, name + ".xpm"))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
