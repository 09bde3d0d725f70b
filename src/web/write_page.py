#!/usr/bin/env python3
"""Writes the site's one page: index.html with its style sheet, the core's loader, the core's
WebAssembly (as base64) and the shell written into it, so that the first frame waits on no
request but the page's own.

    write_page.py PAGE STYLE CORE_JS WASM SHELL_JS OUT

PAGE names each part once, by the tag that would load it from a file of its own; each tag is
replaced by the part itself. A part that holds what would end its element early is refused.
"""

import base64
import re
import sys


def main():
    if len(sys.argv) != 7:
        sys.exit("usage: write_page.py PAGE STYLE CORE_JS WASM SHELL_JS OUT")
    page_path, style_path, core_path, wasm_path, shell_path, out_path = sys.argv[1:]

    def text(path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    with open(wasm_path, "rb") as f:
        wasm = base64.b64encode(f.read()).decode("ascii")
    # (the tag in the page, the element written in its place, the part, where the part comes
    # from, and what would end the element early)
    parts = [
        ('<link rel="stylesheet" href="quorvax.css">', "<style>\n{}</style>",
         text(style_path), style_path, r"</style"),
        ('<script src="quorvax.js"></script>', "<script>\n{}</script>",
         text(core_path), core_path, r"</script|<!--"),
        ('<script type="application/octet-stream" id="quorvax-wasm"></script>',
         '<script type="application/octet-stream" id="quorvax-wasm">{}</script>',
         wasm, wasm_path, None),
        ('<script id="quorvax-shell" src="shell.js"></script>',
         '<script id="quorvax-shell">\n{}</script>',
         text(shell_path), shell_path, r"</script|<!--"),
    ]
    page = text(page_path)
    for tag, element, part, path, ends in parts:
        if page.count(tag) != 1:
            sys.exit(f"write_page: {page_path} needs exactly one {tag}")
        found = ends and re.search(ends, part, re.IGNORECASE)
        if found:
            sys.exit(f"write_page: {path} holds '{found.group(0)}', "
                     "which would end its element in the page")
    # All tags are replaced in one pass over the page, so no part is searched for another's.
    written = {tag: element.format(part) for tag, element, part, _, _ in parts}
    out = re.sub("|".join(re.escape(tag) for tag in written), lambda m: written[m.group(0)],
                 page)
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
