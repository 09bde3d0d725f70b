"""Headless Chromium on the page, through chromedriver and Selenium, with a few DevTools
calls for what WebDriver lacks (key auto-repeat, touch, the device pixel ratio, screenshots of
the whole viewport).

Every Chromium gets a fresh profile folder and no network beyond the page's own server on
127.0.0.1.
"""

import base64
import json
import os
import re
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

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
# One language at a time: what the page and the table's pages say around the game.

# Kana, kanji and the Japanese marks (「」、。…) of a Japanese sentence.
JAPANESE = re.compile(r"[\u3000-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uff00-\uffef]")
LATIN_WORD = re.compile(r"[A-Za-z]+")
# Named as they are in either language: the game, the keys as printed on them, and the game's
# own menu items, which a message in English names in quotes as the player sees them.
NAMES = {"ja": ("QUORVAX", "Return", "Space", "Esc", "F10"),
         "en": ("“ゲームスタート”", "“ゲーム”", "“終了”", "“ヘルプ”")}


def wrong_language(text, lang, names=()):
    """Why text is not whole in lang ("ja" or "en"), or "" when it is: an English text holds
    no kana, kanji or Japanese mark, a Japanese one no Latin word; either holds some of its
    own language. Names (files, players, the game's own words) are taken out first."""
    rest = text
    for name in sorted((*NAMES[lang], *names), key=len, reverse=True):
        rest = rest.replace(name, " ")
    if lang == "ja":
        if LATIN_WORD.search(rest):
            return f"Latin words {LATIN_WORD.findall(rest)} in {text!r}"
        return "" if JAPANESE.search(rest) else f"no Japanese in {text!r}"
    if JAPANESE.search(rest):
        return f"Japanese {JAPANESE.findall(rest)} in {text!r}"
    return "" if LATIN_WORD.search(rest) else f"no English in {text!r}"


# What a message element shows (sayDetails): its sentence, and the control and the detail
# behind it ("" when it has none).
MESSAGE_OF = """const message = (m) => {
    const sentence = [...m.childNodes].filter((n) => n.nodeType === 3)
                                      .map((n) => n.textContent).join('');
    const details = m.querySelector(':scope > details');
    return [sentence, details ? details.querySelector('summary').textContent : '',
            details ? details.querySelector('.detail').textContent : '',
            details ? details.open : false];
};
"""
MESSAGE = MESSAGE_OF + "return message(arguments[0]);"
# Read in one call: a bar redrawn between two calls would leave stale elements behind.
NOTICE_LINES = MESSAGE_OF + """const bar = document.getElementById('notice');
return bar.hidden ? [] : [...document.getElementById('notice-text').children].map(message);"""


# ---------------------------------------------------------------------------------------
# PNG: enough of it to read Chromium's screenshots and the runner's shots.


def read_png(data):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    width, height, rows = decode_png(data)
    return width, height, [[px[:3] for px in row] for row in rows]


# ---------------------------------------------------------------------------------------
# The browser


class Page:
    """One Chromium showing the site. Use as a context manager. `files` ({path: bytes}) are
    served beside the site's own; downloads go to the folder `downloads`. With `address`, the
    page comes from that address on a server of the caller's, and no site is served here.
    `lang` is the browser's language (the page speaks Japanese for "ja", English else)."""

    def __init__(self, site, width=900, height=700, scale=1, touch=False, from_disk=False,
                 files=None, downloads=None, address=None, screen=None, lang="ja"):
        self.site, self.width, self.height, self.scale = site, width, height, scale
        self.screen = screen  # (width, height) of the screen in CSS pixels, or Chromium's
        self.touch, self.from_disk = touch, from_disk
        self.files, self.downloads, self.address = files or {}, downloads, address
        self.lang = lang
        self.server = self.url = self.base = self.driver = self.profile = None
        self.fingers = {}  # finger id: (x, y) of those touching the screen
        self.emulating = False  # the metrics overridden by zoom()

    def __enter__(self):
        self.profile = tempfile.mkdtemp(prefix="quorvax-chromium-")
        served = self.site
        if self.files:
            # The site's files linked into a folder of the profile's, the extra files beside.
            served = os.path.join(self.profile, "site")
            os.mkdir(served)
            for name in os.listdir(self.site):
                os.symlink(os.path.join(os.path.abspath(self.site), name),
                           os.path.join(served, name))
            for name, data in self.files.items():
                path = os.path.join(served, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(data)
        if self.address:
            self.url = self.address
        else:
            self.server, self.base = serve_web.start(served)
            self.url = ("file://" + os.path.join(os.path.abspath(self.site), "index.html")
                        if self.from_disk else self.base + "index.html")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                    "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync",
                    "--disable-dev-shm-usage", "--mute-audio",
                    f"--user-data-dir={self.profile}",
                    f"--window-size={self.width},{self.height}",
                    f"--force-device-scale-factor={self.scale}", f"--lang={self.lang}"):
            options.add_argument(arg)
        if self.screen:
            options.add_argument("--screen-info={0,0 %dx%d}" % self.screen)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        # The language reaches navigator.languages through the profile's accepted languages.
        prefs = {"intl.accept_languages": self.lang}
        if self.downloads:
            # The profile's own download folder: names are made unique as a browser does.
            prefs.update({"download.default_directory": os.path.abspath(self.downloads),
                          "download.prompt_for_download": False})
        options.add_experimental_option("prefs", prefs)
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

    def wait_script(self, test, message="a script"):
        """Polls until test(script) holds for the page's runner script, which only grows."""
        return wait_until(lambda: (lambda s: s if test(s) else None)(self.script()),
                          message=message)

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

    def touch_down(self, selector, *fingers):
        """Puts fingers (ids, default 1) on the element's centre, all in one event."""
        x, y = self.centre(selector)
        for finger in fingers or (1,):
            self.fingers[finger] = (x, y)
        self.cdp("Input.dispatchTouchEvent", type="touchStart", touchPoints=self.touch_points())

    def touch_up(self, *fingers):
        """Lifts these fingers (default: all of them) in one event."""
        for finger in fingers or list(self.fingers):
            del self.fingers[finger]
        self.cdp("Input.dispatchTouchEvent", type="touchEnd", touchPoints=self.touch_points())

    def touch_points(self):
        return [{"x": x, "y": y, "id": f} for f, (x, y) in self.fingers.items()]

    def tap(self, selector):
        self.touch_down(selector)
        self.touch_up()

    # --- Files ---
    def open_file(self, path):
        """Chooses a file in the page's file picker, as the dialog would."""
        self.driver.find_element(By.ID, "file").send_keys(os.path.abspath(path))

    def drop_file(self, name, data):
        """Drops a file of these bytes on the field, as a file dragged from the desktop."""
        self.js("""const bytes = Uint8Array.from(atob(arguments[1]), (c) => c.charCodeAt(0));
            const carried = new DataTransfer();
            carried.items.add(new File([bytes], arguments[0], {type: 'text/plain'}));
            const field = document.getElementById('field');
            for (const type of ['dragenter', 'dragover', 'drop'])
              field.dispatchEvent(new DragEvent(type, {dataTransfer: carried, bubbles: true,
                                                       cancelable: true}));""",
                name, base64.b64encode(data).decode())

    def drop_unread_file(self, name, size):
        """Drops a file of size zero bytes on the field, counting in window.__reads every
        attempt to read it."""
        self.js("""window.__reads = 0;
            const file = new File([new Uint8Array(arguments[1])], arguments[0]);
            for (const how of ['arrayBuffer', 'text', 'stream', 'slice'])
              file[how] = () => { window.__reads++; return File.prototype[how].call(file); };
            const drop = new DragEvent('drop', {bubbles: true, cancelable: true});
            Object.defineProperty(drop, 'dataTransfer',
                                  {value: {types: ['Files'], files: [file]}});
            document.getElementById('field').dispatchEvent(drop);""", name, size)

    def notice(self):
        """What the bar under the menu says about recordings, a line each (its sentence, then
        the detail behind its control), or "" while it is hidden."""
        return "\n".join(" ".join(part for part in (sentence, detail) if part)
                         for sentence, _, detail, _ in self.notice_lines())

    def notice_lines(self):
        """The bar's lines as [sentence, control, detail, open], none while it is hidden."""
        return self.js(NOTICE_LINES)

    def message(self, element):
        """[sentence, control, detail, open] of a message element, or of the element with
        that id."""
        if isinstance(element, str):
            element = self.driver.find_element(By.ID, element)
        return self.js(MESSAGE, element)

    def playback(self):
        """The played recording: 0 none, 1 playing, 2 ended as recorded, 3 differed,
        4 stopped by "終了", 5 ended with nothing to check."""
        return self.js("return quorvax.playback()")

    # --- The tab and the window ---
    def now(self):
        """The page's clock, performance.now(), in milliseconds."""
        return self.js("return performance.now()")

    def wait_for_page_time(self, since, ms):
        """Polls until the page's own clock has gone ms past since (a clock only goes on)."""
        wait_until(lambda: self.now() >= since + ms, timeout=10 + ms / 1000,
                   message=f"{ms} ms on the page's clock")

    def hide(self):
        """Hides the page behind a new blank tab; WebDriver stays on the page, which still
        runs scripts. Returns once the page knows it is hidden."""
        self.page_target = self.driver.current_window_handle  # chromedriver's are target ids
        self.cover_target = self.cdp("Target.createTarget", url="about:blank")["targetId"]
        wait_until(lambda: self.js("return document.hidden"), message="the page hidden")

    def show(self):
        """Brings the page back in front and closes the tab that hid it."""
        self.cdp("Target.activateTarget", targetId=self.page_target)
        wait_until(lambda: self.js("return !document.hidden"), message="the page shown")
        self.cdp("Target.closeTarget", targetId=self.cover_target)

    def zoom(self, width, height, ratio):
        """What the browser's zoom (or a screen's scale) does to a window of width x height
        device pixels: devicePixelRatio becomes ratio and the CSS viewport shrinks by it, while
        the device pixels stay. Returns once the page has had the resize event that follows.
        (Each call gives a CSS viewport unlike the one before: the page's resize event is what
        it waits for, and a change of the ratio alone brings none.)"""
        size = [round(width / ratio), round(height / ratio)]
        now = self.js("return [innerWidth, innerHeight]")
        if now == size:
            if abs(self.js("return devicePixelRatio") - ratio) > 1e-6:
                raise ValueError("an emulated change of the ratio alone reaches no page")
            return
        if not self.emulating:
            # Chromium's first override of the metrics tells the page's media query listeners
            # nothing of the ratio it changes, and the resize event may come before the new
            # ratio: a page would keep a field placed for the old one. So it begins at the
            # ratio the page has, a row taller, and only the next changes the ratio.
            start = [now[0], now[1] + (1 if [now[0], now[1] + 1] != size else 2)]
            self.metrics(start, self.js("return devicePixelRatio"))
            self.emulating = True
        self.metrics(size, ratio)

    def metrics(self, size, ratio):
        """Emulates a CSS viewport of size at ratio and waits for the page's resize event."""
        # Counted after the page's own listeners, which have placed the field by then.
        resizes = self.js("""if (window.__resizes === undefined) {
              window.__resizes = 0;
              addEventListener('resize', () => window.__resizes++);
            }
            return window.__resizes;""")
        self.cdp("Emulation.setDeviceMetricsOverride", width=size[0], height=size[1],
                 deviceScaleFactor=ratio, mobile=False)
        wait_until(lambda: self.js("return window.__resizes > arguments[0]"
                                   " && Math.abs(devicePixelRatio - arguments[1]) < 1e-6",
                                   resizes, ratio),
                   message=f"the page resized to {size[0]} x {size[1]} CSS pixels at {ratio}")
        # The change of the ratio reaches media query listeners (the page's among them) at
        # the next rendering, which comes before the next animation frame's callbacks.
        self.js("return new Promise((done) => requestAnimationFrame(() => done(true)))")

    def unzoom(self):
        """Back to the window's own size and ratio."""
        self.cdp("Emulation.clearDeviceMetricsOverride")
        self.emulating = False

    def viewport(self):
        """The window's width and height in whole device pixels (an emulated CSS viewport
        times the ratio may fall between two; the screen has the nearest)."""
        return self.js("""const r = document.documentElement.getBoundingClientRect();
            return [r.width, r.height].map((v) => Math.round(v * devicePixelRatio));""")

    def rect(self, selector):
        """An element's box in device pixels: [left, top, right, bottom]."""
        return self.js("""const r = document.querySelector(arguments[0]).getBoundingClientRect();
            return [r.left, r.top, r.right, r.bottom].map((v) => v * devicePixelRatio);""",
                       selector)

    # --- What the page shows ---
    def canvas_pixels(self):
        """The canvas's own 420 x 349 pixels, rows of (r, g, b), and the game's state read in
        the same turn of the page's event loop."""
        got = self.js("""
            // The frame the field is drawn from, read through a fresh copy, leaving the page's
            // own canvas unread.
            const c = quorvax.frame();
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
