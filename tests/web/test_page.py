#!/usr/bin/env python3
"""End-to-end tests of the web page: the site built with Emscripten, served on 127.0.0.1,
played in headless Chromium with real key, mouse and touch events.

    test_page.py --site DIR --replay QUORVAX_REPLAY [unittest args]

Real time is unavoidable here: every wait polls the page until a state shows, with a timeout,
and asserts on what the page holds and shows, not on when. The game's own state comes from
the page's read-only hook, window.quorvax.state(), the runner's dump.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # leave the source tree as it is
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import FIELD_H, FIELD_W, Page, read_png, wait_until  # noqa: E402

SITE = REPLAY = None
RED = 0x0000FF  # &H000000FF&, the START banner's colour


def replay(script, shots=None):
    """Runs a runner script in quorvax-replay; returns the dump lines."""
    args = [REPLAY] + (["--shots", shots] if shots else []) + ["-"]
    done = subprocess.run(args, input=script, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"quorvax-replay failed: {done.stderr}")
    return done.stdout.splitlines()


class WebPage(unittest.TestCase):
    """Each case gets its own Chromium; every case ends checking that the page logged no
    error or warning."""

    def open(self, **kw):
        page = Page(SITE, **kw).__enter__()
        self.addCleanup(page.__exit__, None, None, None)
        self.addCleanup(lambda: self.assertEqual(page.errors(), [], "the page logged"))
        return page

    def start_play(self, page):
        page.type_char("\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2, message="the score table")
        page.type_char("\r")
        return page.wait_state(lambda s: s["timers"]["Tmr_teki"]["Enabled"], timeout=15,
                               message="play")

    # ----------------------------------------------------------------------------------
    def test_title_and_score_table_equal_the_runners_shots(self):
        page = self.open()
        self.assertEqual(page.js("return document.title"), "QUORVAX")
        icon = page.js("return document.querySelector('link[rel=icon]').href")
        with open(os.path.join(SITE, "favicon.png"), "rb") as f:
            self.assertEqual(read_png(f.read())[:2], (32, 32))
        self.assertTrue(icon.endswith("/favicon.png"))
        self.assertEqual(page.js("return [...document.scripts].map((s) => s.src)"
                                 ".filter((s) => s.includes('quorvax')).map((s) => s.split('/').pop())"),
                         ["quorvax.js"])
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

    def test_the_page_opens_from_disk_too(self):
        page = self.open(from_disk=True)
        self.assertTrue(page.driver.current_url.startswith("file://"))
        self.assertEqual(page.js("return [...document.scripts].map((s) => s.src)"
                                 ".filter((s) => s.includes('quorvax')).map((s) => s.split('/').pop())"),
                         ["quorvax-single.js"])
        state = page.state()
        self.assertTrue(state["objects"]["Title"]["Visible"])
        pixels, _, _ = page.canvas_pixels()
        self.assertGreater(len({p for row in pixels for p in row}), 1)
        page.type_char("\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2)

    def test_return_twice_brings_the_red_start_banner_then_play(self):
        page = self.open()
        page.type_char("\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2, message="the score table")
        page.type_char("\r")
        banner = page.wait_state(
            lambda s: s["objects"]["Label"]["Visible"]
            and s["objects"]["Label"]["Caption"] == "STAGE 1 START"
            and s["objects"]["Label"]["ForeColor"] == RED, message="the red START banner")
        # The banner's box on the canvas holds red pixels.
        pixels, _, state = page.canvas_pixels()
        label = state["objects"]["Label"]
        if label["Caption"] == "STAGE 1 START" and label["Visible"]:
            box = [pixels[y][x]
                   for y in range(int(label["Top"] / 15), int((label["Top"] + label["Height"]) / 15))
                   for x in range(int(label["Left"] / 15), int((label["Left"] + label["Width"]) / 15))]
            self.assertIn((255, 0, 0), set(box), "no red in the banner's box")
        self.assertFalse(banner["timers"]["Tmr_teki"]["Enabled"])
        page.wait_state(lambda s: s["timers"]["Tmr_teki"]["Enabled"], message="play")

    def test_keys_4_6_and_space_move_and_fire_held_keys_repeat(self):
        page = self.open()
        state = self.start_play(page)
        left = state["objects"]["Ziki"]["Left"]
        for step in range(6):  # a held "4": one press, then auto-repeats
            page.key_down("4", "Digit4", "4", auto_repeat=step > 0)
        page.key_up("4", "Digit4")
        moved = page.wait_state(lambda s: s["objects"]["Ziki"]["Left"] < left)
        after_left = moved["objects"]["Ziki"]["Left"]
        self.assertEqual(page.var("Game_mode"), 1)
        page.type_char("6")
        page.wait_state(lambda s: s["objects"]["Ziki"]["Left"] > after_left, message="6")
        wait_until(lambda: page.var("Shot1_fly") == 0, message="no shot in the air")
        page.type_char(" ")
        page.wait_state(lambda s: s["vars"]["Shot1_fly"] == 1 and s["objects"]["Shot1"]["Visible"],
                        message="the shot")
        # The six presses of "4" all reached the game.
        self.assertEqual(page.script().count("key 52\n"), 6)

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
        page.key("F10")
        self.assertEqual(page.js("return document.activeElement.id"), "item-start")
        page.key("ArrowDown")
        self.assertEqual(page.js("return document.activeElement.id"), "item-end")
        page.key("ArrowUp")
        page.key("Enter", "Enter", "\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2)
        self.assertEqual(page.js("return document.activeElement.id"), "field")
        # Enter on the menu item started the game once, and did not also reach it as a key.
        self.assertEqual(page.script().count("\nkey 13\n"), 0)

    def test_end_freezes_the_game_and_offers_a_new_one(self):
        page = self.open()
        self.start_play(page)
        self.assertTrue(page.js("return document.getElementById('ended').hidden"))
        page.click("#menu-game")
        page.click("#item-end")
        ended = page.wait_state(lambda s: s["ended"], message="the end")
        self.assertFalse(page.js("return document.getElementById('ended').hidden"))
        self.assertIn("終了", page.js("return document.getElementById('ended').textContent"))
        pixels = page.canvas_pixels()[0]
        time.sleep(0.5)
        page.type_char("4")
        frozen, _, _ = page.canvas_pixels()
        self.assertEqual(page.state(), ended)
        self.assertEqual(frozen, pixels)
        self.assertTrue(page.js("return document.getElementById('item-start').disabled"))
        page.click("#again")
        fresh = page.wait_state(lambda s: not s["ended"] and s["vars"]["Game_mode"] == 0)
        self.assertTrue(fresh["objects"]["Title"]["Visible"])
        self.assertTrue(page.js("return document.getElementById('ended').hidden"))
        self.assertFalse(page.js("return document.getElementById('item-start').disabled"))

    def test_touch_buttons_play_and_a_held_move_button_repeats(self):
        page = self.open(touch=True, width=480, height=760)
        self.assertFalse(page.js("return document.getElementById('touch').hidden"))
        page.tap("#touch [data-unit='13']")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2)
        page.tap("#touch [data-unit='13']")
        state = page.wait_state(lambda s: s["timers"]["Tmr_teki"]["Enabled"], timeout=15)
        left = state["objects"]["Ziki"]["Left"]
        page.touch_down("#touch [data-unit='52']")
        time.sleep(1.0)
        page.touch_up()
        self.assertGreaterEqual(page.script().count("key 52\n"), 5, "a held button repeats")
        self.assertLess(page.obj("Ziki")["Left"], left)
        page.tap("#touch [data-unit='32']")
        page.wait_state(lambda s: s["vars"]["Shot1_fly"] == 1, message="the shot")
        # The buttons sit below the field, and the menu opens with a tap too.
        field_bottom = page.js("return document.getElementById('field').getBoundingClientRect().bottom")
        touch_top = page.js("return document.getElementById('touch').getBoundingClientRect().top")
        self.assertLessEqual(field_bottom, touch_top)
        page.tap("#menu-game")
        self.assertFalse(page.js("return document.getElementById('menu-game-items').hidden"))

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

    def test_field_is_a_whole_number_of_device_pixels_a_pixel(self):
        # (window size, device pixel ratio): scales 1, 2 and 3 and ratios that are not whole.
        cases = [((900, 700), 1), ((1000, 1000), 1), ((900, 700), 2), ((900, 700), 1.5),
                 ((1000, 800), 1.25)]
        for (width, height), dpr in cases:
            with self.subTest(width=width, height=height, dpr=dpr):
                page = self.open(width=width, height=height, scale=dpr)
                page.type_char("\r")  # the score table: pictures and text
                page.wait_state(lambda s: s["vars"]["Game_mode"] == 2)
                pixels, _, _ = page.canvas_pixels()
                w, h, shot = page.screenshot()
                left, top, css_w, css_h, menu_bottom = page.js(
                    "const r = document.getElementById('field').getBoundingClientRect();"
                    "return [r.left, r.top, r.width, r.height,"
                    " document.getElementById('menubar').getBoundingClientRect().bottom];")
                scale = round(css_w * dpr / FIELD_W)
                # The largest whole number of device pixels a pixel that fits under the menu.
                self.assertAlmostEqual(css_w * dpr, FIELD_W * scale, delta=0.05)
                self.assertAlmostEqual(css_h * dpr, FIELD_H * scale, delta=0.05)
                room_w, room_h = w, h - menu_bottom * dpr
                self.assertLessEqual(FIELD_H * scale, room_h)
                self.assertTrue(FIELD_W * (scale + 1) > room_w or FIELD_H * (scale + 1) > room_h)
                self.assertGreaterEqual(top, menu_bottom)
                # Every field pixel is a scale x scale block of its own colour on the screen.
                x0, y0 = round(left * dpr), round(top * dpr)
                self.assertAlmostEqual(left * dpr, x0, delta=0.05)
                self.assertAlmostEqual(top * dpr, y0, delta=0.05)
                bad = sum(1 for y in range(FIELD_H * scale) for x in range(FIELD_W * scale)
                          if shot[y0 + y][x0 + x] != pixels[y // scale][x // scale])
                self.assertEqual(bad, 0, "device pixels that differ from their field pixel")
                # Just outside the field is the page, not the field.
                self.assertNotEqual(shot[y0 + FIELD_H * scale][x0], (0, 0, 0))
                self.assertNotEqual(shot[y0][x0 + FIELD_W * scale], (0, 0, 0))
                self.scales_seen = getattr(self, "scales_seen", set()) | {scale}
        self.assertEqual(self.scales_seen, {1, 2, 3})

    def test_a_hidden_tab_sleeps_and_resumes_where_it_stopped(self):
        page = self.open()
        self.start_play(page)
        page.js("""window.__vis = [];
            document.addEventListener('visibilitychange', () => __vis.push(
              [document.visibilityState, performance.now(), JSON.parse(quorvax.state())]));""")
        game_tab = page.driver.current_window_handle
        page.driver.switch_to.new_window("tab")
        time.sleep(3)
        page.driver.switch_to.window(game_tab)
        (hidden, t_real_hidden, hidden_state), (shown, t_real_shown, shown_state) = wait_until(
            lambda: page.js("return __vis.length >= 2 && __vis"))
        t_hidden, t_shown = hidden_state["t"], shown_state["t"]
        self.assertEqual((hidden, shown), ("hidden", "visible"))
        self.assertGreater(t_real_shown - t_real_hidden, 2500)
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


def main():
    global SITE, REPLAY
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--site", required=True)
    parser.add_argument("--replay", required=True)
    args, rest = parser.parse_known_args()
    SITE, REPLAY = args.site, args.replay
    if not os.path.exists(os.path.join(SITE, "quorvax.wasm")):
        print(f"SKIP: no web build in {SITE} (make web builds it)")
        return 77
    for tool in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        if not os.access(tool, os.X_OK):
            print(f"SKIP: {tool} is missing (scripts/setup.sh installs it)")
            return 77
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
