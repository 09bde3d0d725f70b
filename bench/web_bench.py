#!/usr/bin/env python3
"""The web page's bench: the site's size, the time from page load to the first painted frame in
headless Chromium beside a bare page that paints one canvas, and the time to paint one frame
at two window sizes beside the way the page painted before it drew the field sharp.

    web_bench.py --site BUILD-WEB/site [--loads N] [--frames N]

Both pages are served on 127.0.0.1 with the browser's cache off and the page's service worker
bypassed (a first visit), loaded in turn in one Chromium, N times each after one warm-up load;
the table gives medians. "Frame on the canvas" is the page's own mark once the first frame is
put; "frame painted" is the start of the next animation frame after it, the one that shows it
(a hook the bench adds to both pages). A last row loads the page again through its service
worker, as a later visit (or one offline) does.
"""

import argparse
import gzip
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
sys.dont_write_bytecode = True
from browser import Page, serve_web, wait_until  # noqa: E402

TARGET_KB = 250


def gzipped(path):
    with open(path, "rb") as f:
        return len(gzip.compress(f.read(), 9))


# One frame painted, the page's way (the frame put, then the field drawn from it at its size,
# sharp) against the way before it (the frame put on a 420 x 349 canvas that CSS scales by a
# whole number, 1:1 where two do not fit), in the same page and Chromium. "Drawing" is the
# page's own work, forced through by reading a pixel of the drawn canvas; "frame" is the time
# from one animation frame to the next with a frame painted in each (at least the display's
# 16.7 ms: above it, the frame took longer than a display frame).
PAINT = """
    const [how, frames, done] = arguments;
    const W = 420, H = 349;
    const field = document.getElementById('field');
    let canvas = field, paint = () => quorvax.paint();
    if (how === 'before') {
      // The page before: the frame on a canvas of its own size, scaled by CSS.
      const dpr = devicePixelRatio;
      const width = Math.round(innerWidth * dpr), height = Math.round(innerHeight * dpr);
      const top = Math.ceil(document.getElementById('bars').getBoundingClientRect().bottom * dpr);
      const row = Math.ceil(document.getElementById('below').getBoundingClientRect().height * dpr);
      const whole = Math.max(1, Math.floor(Math.min(width / W, (height - top - row) / H)));
      canvas = document.createElement('canvas');
      canvas.width = W;
      canvas.height = H;
      canvas.style.cssText = 'position: absolute; left: 0; top: 0; transform-origin: 0 0;' +
        'image-rendering: pixelated; transform: matrix(' + whole / dpr + ', 0, 0, ' +
        whole / dpr + ', ' + Math.floor((width - W * whole) / 2) / dpr + ', ' + top / dpr + ')';
      document.body.appendChild(canvas);
      field.style.visibility = 'hidden';
      const cx = canvas.getContext('2d', {alpha: false});
      const image = quorvax.frame().getContext('2d').getImageData(0, 0, W, H);
      paint = () => cx.putImageData(image, 0, 0);
    }
    const read = canvas.getContext('2d');
    const drawing = [];
    for (let i = 0; i < frames; i++) {
      const t0 = performance.now();
      paint();
      read.getImageData(0, 0, 1, 1);
      drawing.push(performance.now() - t0);
    }
    const stamps = [];
    const step = (t) => {
      stamps.push(t);
      if (stamps.length > frames) {
        if (how === 'before') { canvas.remove(); field.style.visibility = ''; }
        done([drawing, stamps.slice(1).map((s, i) => s - stamps[i])]);
        return;
      }
      paint();
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);"""


def paint_times(page, frames):
    """{(size, how): (mean drawing ms, median frame ms)} at two windows (the clock of a page
    counts in steps of 0.1 ms: a mean, not a median, of drawings shorter than that)."""
    got = {}
    for width, height in ((1366, 625), (3840, 2000)):
        page.zoom(width, height, 1)
        for how in ("now", "before"):
            for _ in range(2):  # the first run warms the canvases up
                drawing, frame = page.driver.execute_async_script(PAINT, how, frames)
            got[(f"{width} x {height}", how)] = (statistics.mean(drawing),
                                                  statistics.median(frame))
    return got


def load_times(page, url):
    page.driver.get("about:blank")
    page.driver.get(url)
    frame = wait_until(lambda: page.js(
        "const m = performance.getEntriesByName('quorvax-first-frame');"
        "return m.length ? m[0].startTime : null;"), message="the first frame")
    paint = wait_until(lambda: page.js(
        "const p = performance.getEntriesByName('bench-frame-painted');"
        "return p.length ? p[0].startTime : null;"), message="the first painted frame")
    return frame, paint


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--site", default="build-web/site")
    parser.add_argument("--loads", type=int, default=9)
    parser.add_argument("--frames", type=int, default=60)
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.site, "index.html")):
        sys.exit(f"bench: no web build in {args.site}; make web first")

    page = os.path.join(args.site, "index.html")
    all_kb, raw_kb = gzipped(page) / 1024, os.path.getsize(page) / 1024

    print("bench: the web page in headless Chromium ...", file=sys.stderr)
    bare_server, bare_base = serve_web.start(HERE)
    try:
        with Page(args.site) as page:
            # The network domain switches the cache off and bypasses the worker; with no
            # room to keep response bodies it does not decode the page a second time at the
            # end of its load (2 to 3 ms for this page's body), which no visitor pays.
            page.cdp("Network.enable", maxTotalBufferSize=0, maxResourceBufferSize=0)
            page.cdp("Network.setCacheDisabled", cacheDisabled=True)
            page.cdp("Network.setBypassServiceWorker", bypass=True)
            page.cdp("Page.addScriptToEvaluateOnNewDocument", source="""
                const mark = performance.mark.bind(performance);
                performance.mark = (name, ...rest) => {
                  if (name === 'quorvax-first-frame')
                    requestAnimationFrame(() => mark('bench-frame-painted'));
                  return mark(name, ...rest);
                };""")
            times = {"game": [], "bare": []}
            for i in range(args.loads + 1):
                for name, url in (("game", page.url), ("bare", bare_base + "web_bare.html")):
                    got = load_times(page, url)
                    if i > 0:
                        times[name].append(got)
                    time.sleep(0.2)
            # Later visits: the site from the worker's cache, once the worker is active.
            page.cdp("Network.setBypassServiceWorker", bypass=False)
            page.driver.get(page.url)
            wait_until(lambda: page.js("return navigator.serviceWorker.getRegistration().then("
                                       "(r) => !!(r && r.active && r.active.state === "
                                       "'activated'))"), message="the service worker")
            times["kept"] = []
            for i in range(args.loads + 1):
                got = load_times(page, page.url)
                if i > 0:
                    times["kept"].append(got)
                time.sleep(0.2)
        # Painting, on the score table (pictures and text).
        with Page(args.site) as page:
            page.type_char("\r")
            page.wait_state(lambda state: state["vars"]["Game_mode"] == 2,
                            message="the score table")
            paints = paint_times(page, args.frames)
    finally:
        bare_server.shutdown()
        bare_server.server_close()

    def median(name, k):
        return statistics.median(t[k] for t in times[name])

    load = os.getloadavg()
    print(f"QUORVAX web bench: one run on {os.cpu_count()} cores, load {load[0]:.1f} "
          f"{load[1]:.1f} {load[2]:.1f}; headless Chromium, software rendering")
    print()
    print("| measure | QUORVAX page | bare canvas page | ratio | target | met |")
    print("|---|---|---|---|---|---|")
    print(f"| the whole page (index.html: style, core and shell inside), gzipped (raw) | {all_kb:.1f} KB ({raw_kb:.0f} KB) | - | - | "
          f"<= {TARGET_KB} KB | {'yes' if all_kb <= TARGET_KB else 'NO'} |")
    for label, k in (("frame on the canvas", 0), ("frame painted", 1)):
        game, bare = median("game", k), median("bare", k)
        target = "<= 1.5x | " + ("yes" if game / bare <= 1.5 else "NO") if k == 1 else "- | -"
        print(f"| load to {label} (median of {args.loads}) | {game:.0f} ms | {bare:.0f} ms | "
              f"{game / bare:.2f}x | {target} |")
    kept, bare = median("kept", 1), median("bare", 1)
    print(f"| the same, through the service worker | {kept:.0f} ms | {bare:.0f} ms | "
          f"{kept / bare:.2f}x | - | - |")
    print()
    print(f"Painting one frame ({args.frames} of them): now, the field filling the room "
          "drawn sharp; before, the frame put on a 420 x 349 canvas that CSS scales by a "
          "whole number.")
    print()
    print("| window (device pixels) | drawing now | drawing before | frame now | frame before |")
    print("|---|---|---|---|---|")
    for size in dict.fromkeys(size for size, _ in paints):
        now, before = paints[(size, "now")], paints[(size, "before")]
        print(f"| {size} | {now[0]:.3f} ms | {before[0]:.3f} ms | {now[1]:.1f} ms | "
              f"{before[1]:.1f} ms |")
    print()


if __name__ == "__main__":
    main()
