"""Headless Chromium on the page, through chromedriver and Selenium, with a few DevTools
calls for what WebDriver lacks (key auto-repeat, touch, the device pixel ratio, screenshots of
the whole viewport).

Every Chromium gets a fresh profile folder and no network beyond the page's own server on
127.0.0.1.
"""

import base64
import json
import os
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import serve_web  # noqa: E402
from png import decode_png  # noqa: E402

CHROMIUM = os.environ.get("QUORVAX_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("QUORVAX_CHROMEDRIVER", "/usr/bin/chromedriver")
FIELD_W, FIELD_H = 420, 349


def wait_until(what, timeout=10.0, every=0.02, message="condition"):
    """Polls what() until it gives a true value, which it returns; fails after timeout."""
    end = time.monotonic() + timeout
    while True:
        value = what()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {timeout} s waiting for {message}")
        time.sleep(every)


# ---------------------------------------------------------------------------------------
# PNG: enough of it to read Chromium's screenshots and the runner's shots.


def read_png(data):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    width, height, rows = decode_png(data)
    return width, height, [[px[:3] for px in row] for row in rows]


# ---------------------------------------------------------------------------------------
# The browser


class Page:
    """One Chromium showing the site. Use as a context manager."""

    def __init__(self, site, width=900, height=700, scale=1, touch=False, from_disk=False):
        self.site, self.width, self.height, self.scale = site, width, height, scale
        self.touch, self.from_disk = touch, from_disk
        self.server = self.url = self.driver = self.profile = None

    def __enter__(self):
        self.server, base = serve_web.start(self.site)
        self.url = ("file://" + os.path.join(os.path.abspath(self.site), "index.html")
                    if self.from_disk else base + "index.html")
        self.profile = tempfile.mkdtemp(prefix="quorvax-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                    "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync",
                    "--disable-dev-shm-usage", "--mute-audio",
                    f"--user-data-dir={self.profile}",
                    f"--window-size={self.width},{self.height}",
                    f"--force-device-scale-factor={self.scale}"):
            options.add_argument(arg)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        if self.touch:
            self.cdp("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
        self.load()
        return self

    def __exit__(self, *exc):
        try:
            if self.driver is not None:
                self.driver.quit()
        finally:
            if self.server is not None:
                self.server.shutdown()
                self.server.server_close()
            if self.profile is not None:
                shutil.rmtree(self.profile, ignore_errors=True)

    def load(self, url=None):
        self.driver.get(url or self.url)
        wait_until(lambda: self.js("return !!window.quorvax"), message="the game to load")

    def cdp(self, method, **params):
        return self.driver.execute_cdp_cmd(method, params)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    # --- What the game holds ---
    def state(self):
        return json.loads(self.js("return quorvax.state()"))

    def script(self):
        return self.js("return quorvax.script()")

    def var(self, name):
        return self.state()["vars"][name]

    def obj(self, name):
        return self.state()["objects"][name]

    def wait_state(self, test, timeout=10.0, message="a state"):
        return wait_until(lambda: (lambda s: s if test(s) else None)(self.state()),
                          timeout=timeout, message=message)

    # --- Input ---
    def key(self, key, code=None, text=None, auto_repeat=False, modifiers=0):
        """One key press and release as the keyboard sends it: keydown (with the text it
        types), then keyup."""
        self.key_down(key, code, text, auto_repeat, modifiers)
        self.key_up(key, code, modifiers)

    def key_down(self, key, code=None, text=None, auto_repeat=False, modifiers=0):
        down = {"type": "keyDown" if text else "rawKeyDown", "key": key,
                "code": code or key, "autoRepeat": auto_repeat, "modifiers": modifiers}
        if text:
            down["text"] = text
            down["unmodifiedText"] = text
        self.cdp("Input.dispatchKeyEvent", **down)

    def key_up(self, key, code=None, modifiers=0):
        self.cdp("Input.dispatchKeyEvent", type="keyUp", key=key, code=code or key,
                 modifiers=modifiers)

    def type_char(self, ch, auto_repeat=False):
        named = {"\r": ("Enter", "Enter"), " ": (" ", "Space")}
        key, code = named.get(ch, (ch, "Digit" + ch if ch.isdigit() else "Key" + ch.upper()))
        self.key(key, code, ch, auto_repeat)

    def centre(self, selector):
        r = self.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                    "return [r.left + r.width / 2, r.top + r.height / 2];", selector)
        return r[0], r[1]

    def click(self, selector):
        x, y = self.centre(selector)
        for kind in ("mousePressed", "mouseReleased"):
            self.cdp("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                     clickCount=1)

    def touch_down(self, selector):
        x, y = self.centre(selector)
        self.cdp("Input.dispatchTouchEvent", type="touchStart",
                 touchPoints=[{"x": x, "y": y, "id": 1}])

    def touch_up(self):
        self.cdp("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])

    def tap(self, selector):
        self.touch_down(selector)
        self.touch_up()

    # --- What the page shows ---
    def canvas_pixels(self):
        """The canvas's own 420 x 349 pixels, rows of (r, g, b), and the game's state read in
        the same turn of the page's event loop."""
        got = self.js("""
            // Read through a fresh copy, leaving the page's own canvas unread.
            const c = document.getElementById('field');
            const copy = document.createElement('canvas');
            copy.width = c.width;
            copy.height = c.height;
            const cx = copy.getContext('2d', {willReadFrequently: true});
            cx.drawImage(c, 0, 0);
            const d = cx.getImageData(0, 0, c.width, c.height).data;
            let s = '';
            for (let i = 0; i < d.length; i += 0x8000)
              s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
            return [btoa(s), quorvax.script(), quorvax.state()];""")
        data = base64.b64decode(got[0])
        rows = [[tuple(data[4 * (y * FIELD_W + x):4 * (y * FIELD_W + x) + 3])
                 for x in range(FIELD_W)] for y in range(FIELD_H)]
        return rows, got[1], json.loads(got[2])

    def screenshot(self):
        """The viewport in device pixels: (width, height, rows)."""
        shot = self.cdp("Page.captureScreenshot", format="png")
        return read_png(base64.b64decode(shot["data"]))

    def errors(self):
        """Console entries at warning level or above since the last call."""
        return [e for e in self.driver.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
