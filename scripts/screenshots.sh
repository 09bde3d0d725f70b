#!/usr/bin/env bash
# Take the README's screenshots from the real game window: the title screen and a stage in
# play, at twice the size (every game pixel a 2 x 2 block).
#
#   scripts/screenshots.sh [PATH_TO_QUORVAX]     (default: build/src/ui/quorvax)
#
# Starts its own Xvfb, plays a few seconds with real key events and writes
# docs/screenshot-title.png and docs/screenshot-play.png. Needs Xvfb, xdotool and ImageMagick
# (scripts/setup.sh installs them).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
game=${1:-$root/build/src/ui/quorvax}
out=$root/docs
[[ -x $game ]] || { echo "screenshots: no game at $game (build it first)" >&2; exit 1; }
mkdir -p "$out"

work=$(mktemp -d)
xvfb_pid=
game_pid=
cleanup() {
  [[ -n $game_pid ]] && kill "$game_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A private X server on a free display; it writes the display number to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -ardelay 250 -arinterval 30 \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")

QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 "$game" >"$work/game.log" 2>&1 &
game_pid=$!
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^QUORVAX$' 2>/dev/null | head -n1 || true)
  [[ -n $window ]] && break
  sleep 0.1
done
if [[ -z $window ]]; then
  echo "screenshots: the game window did not show" >&2
  cat "$work/game.log" >&2
  exit 1
fi
xdotool windowfocus --sync "$window"

shoot() {  # shoot NAME: the whole window, without time stamps so the files stay stable
  import -silent -window "$window" -strip -define png:exclude-chunks=date,time \
    "$out/screenshot-$1.png"
}

sleep 1
shoot title

# Into the first stage: Return on the title, Return on the score table, then the banner.
xdotool key Return
sleep 0.5
xdotool key Return
sleep 1.4
# Off to the lane between the third and fourth bunkers, clear of the columns' fire, and one
# shot, caught while it climbs.
xdotool key --delay 20 6 6 6 6 space
sleep 0.25
shoot play

echo "screenshots: wrote $out/screenshot-title.png and $out/screenshot-play.png"
