#!/usr/bin/env python3
"""Serve the web build's site folder on 127.0.0.1 and print its address.

    serve_web.py [--port N] SITE_DIR      (port 0 picks a free one)

Only the loopback address: the page is for this machine's browser. WebAssembly goes out as
application/wasm so the browser can compile it while it loads.
"""

import argparse
import functools
import http.server
import sys
import threading


class SiteHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript",
                      ".html": "text/html; charset=utf-8", ".css": "text/css"}

    def end_headers(self):
        # A rebuilt site shows at once on reload.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        if not getattr(self.server, "quiet", False):
            super().log_message(*args)


def start(site_dir, port=0, quiet=True):
    """A server for site_dir in a background thread; returns (server, url)."""
    handler = functools.partial(SiteHandler, directory=site_dir)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.quiet = quiet
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8420)
    parser.add_argument("site")
    args = parser.parse_args()
    handler = functools.partial(SiteHandler, directory=args.site)
    with http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler) as server:
        print(f"QUORVAX is served at http://127.0.0.1:{server.server_address[1]}/ "
              "(Ctrl+C stops it)", flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
