#!/usr/bin/env bash
# Installs the Debian 12 packages that QUORVAX needs, for one of three uses:
#
#   scripts/setup.sh run       build and play the game
#   scripts/setup.sh package   the above, and build the Debian packages (make package)
#   scripts/setup.sh scores    the above, and build and run the score table (make scores)
#   scripts/setup.sh test      everything: the above, and build and run every test (the default)
#
# Quiet and quick when all is there; on a system without apt it prints what to install.
set -euo pipefail

use=${1:-test}

# Building the game and the runner, and playing: the compiler, Qt (qt6-base-dev holds its
# widgets and the network module live games use), libpng for the frames the core writes, SDL
# for gamepads, and a font with the menu bar's Japanese text.
run=(
  cmake make g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libpng-dev libsdl2-dev
  fonts-ipafont-gothic
)
# The score table server: HTTP on Boost.Beast and Boost.Asio (header-only, libboost-dev, whose
# headers SOCI's need too), SQL through SOCI with its SQLite and PostgreSQL backends (its
# PostgreSQL header needs libpq's), JSON, SHA-256 and Unicode names.
server=(
  libsoci-dev libsoci-postgresql4.0 libsoci-sqlite3-4.0 libboost-dev
  libsqlite3-dev libpq-dev nlohmann-json3-dev libicu-dev
)
# The packages' dependencies are read from the binaries with dpkg-shlibdeps, and their
# hardening flags from dpkg-buildflags (both dpkg-dev); CPack finds the binaries with file.
# The second package holds the server.
package=(dpkg-dev file "${server[@]}")
# The score table: the server, and Emscripten for the page it serves at /play/.
scores=("${server[@]}" emscripten)
# The tests: GoogleTest, a real X server and what drives and reads it, clang for the fuzzer,
# the desktop files' validators, lintian for the package, and Python for the scripts.
# Emscripten, Chromium, its driver and Selenium build the web page and test it. PostgreSQL's
# server and pg_virtualenv (postgresql-common) start a throw-away database for the table's
# tests; slowhttptest plays slow clients against it; python3-jsonschema and python3-yaml check
# each answer the table's tests get against its API's description (docs/openapi.yaml).
# `make bench` builds as `make test` does, and compares the table's reads with nginx's serving
# of the same answer, under wrk.
test=(
  libgtest-dev
  xvfb xauth xdotool imagemagick x11-utils
  clang libclang-rt-14-dev
  desktop-file-utils appstream lintian
  postgresql postgresql-common slowhttptest
  python3 python3-jsonschema python3-yaml
  emscripten chromium chromium-driver python3-selenium
  nginx wrk
)

case "$use" in
  run) packages=("${run[@]}") ;;
  package) packages=("${run[@]}" "${package[@]}") ;;
  scores) packages=("${run[@]}" "${scores[@]}") ;;
  test) packages=("${run[@]}" "${package[@]}" emscripten "${test[@]}") ;;
  *) echo "setup: unknown use '$use' (run, package, scores or test)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "setup: this system has no apt-get; please install the equivalents of:" >&2
  echo "  ${missing[*]}" >&2
  exit 1
fi

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: need root (or sudo) to install: ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

# Installing nginx starts Debian's default site on port 80 of every address; the bench runs
# its own nginx on a loopback port with its own configuration, so the system one that this
# install started is stopped and left disabled (one that was there before is not touched).
if [[ " ${missing[*]} " == *" nginx "* ]]; then
  if [[ -d /run/systemd/system ]]; then
    "${as_root[@]}" systemctl disable --now nginx >/dev/null 2>&1 || true
  elif command -v update-rc.d >/dev/null 2>&1; then
    "${as_root[@]}" invoke-rc.d nginx stop >/dev/null 2>&1 || true
    "${as_root[@]}" update-rc.d nginx disable >/dev/null 2>&1 || true
  fi
fi
