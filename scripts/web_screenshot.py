#!/usr/bin/env python3
"""The README's picture of the web page: the built site in headless Chromium, in play.

    web_screenshot.py [--site build-web/site] [--out docs/screenshot-web.png]

Run with Debian's Python (it has Selenium): /usr/bin/python3 scripts/web_screenshot.py
"""

import argparse
import base64
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from browser import Page  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--site", default="build-web/site")
    parser.add_argument("--out", default="docs/screenshot-web.png")
    args = parser.parse_args()
    with Page(args.site, width=960, height=900) as page:
        page.type_char("\r")
        page.wait_state(lambda s: s["vars"]["Game_mode"] == 2)
        page.type_char("\r")
        page.wait_state(lambda s: s["timers"]["Tmr_teki"]["Enabled"], timeout=15)
        for _ in range(4):
            page.type_char("4")
        page.type_char(" ")
        time.sleep(0.25)
        page.click("#menu-game")  # the menu open, "ゲームスタート" greyed
        shot = page.cdp("Page.captureScreenshot", format="png")["data"]
    with open(args.out, "wb") as f:
        f.write(base64.b64decode(shot))
    print(f"web_screenshot: wrote {args.out}")


if __name__ == "__main__":
    main()
