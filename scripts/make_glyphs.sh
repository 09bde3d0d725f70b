#!/usr/bin/env bash
# Regenerates src/render/label_glyphs.inc, the labels' glyph tables, from IPAPGothic through
# Qt's raster engine. Usage: scripts/make_glyphs.sh BUILD_DIR (a build with QUORVAX_GUI on).
set -euo pipefail

build=${1:?usage: scripts/make_glyphs.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$build" --target make_glyphs -j2
QT_QPA_PLATFORM=offscreen "$build/tests/render/make_glyphs" "$root/src/render/label_glyphs.inc"
