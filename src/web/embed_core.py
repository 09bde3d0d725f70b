#!/usr/bin/env python3
"""Writes the page with the core's WebAssembly inside it, as base64 in its empty
<script id="quorvax-wasm"> element.

    embed_core.py PAGE WASM OUT
"""

import base64
import sys

ELEMENT = '<script type="application/octet-stream" id="quorvax-wasm">'


def main():
    page_path, wasm_path, out_path = sys.argv[1:]
    with open(page_path, encoding="utf-8") as f:
        page = f.read()
    empty = ELEMENT + "</script>"
    if page.count(empty) != 1:
        sys.exit(f"embed_core: {page_path} needs exactly one empty {ELEMENT}")
    with open(wasm_path, "rb") as f:
        wasm = base64.b64encode(f.read()).decode("ascii")
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(page.replace(empty, ELEMENT + wasm + "</script>"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
