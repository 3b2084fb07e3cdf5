#!/usr/bin/env bash
# Sets up a Debian 12 machine for the show and builds it.
#   ./build.sh run    install what is missing, build, run the show in a window
#   ./build.sh test   install what is missing, build, run every test
#   ./build.sh web [serve|test]  the page in build-web/ (Emscripten), then serve it
#                     on 127.0.0.1 for a look, or run its test in headless Chromium
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  build-essential cmake pkg-config git
  libsdl2-dev libadplug-dev libpng-dev
  libavcodec-dev libavformat-dev libswscale-dev libswresample-dev libavutil-dev
  googletest libgtest-dev libbenchmark-dev
  xvfb xauth xdotool imagemagick x11-utils
  clang libclang-rt-14-dev
  valgrind
)
# The page: Debian's Emscripten and the acorn its optimizer needs, dpkg-dev
# and xz-utils to unpack adplug's source package, Chromium and Selenium for its test.
WEB_PACKAGES=(
  build-essential cmake dpkg-dev xz-utils
  emscripten node-acorn
  chromium chromium-driver python3-selenium
)

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

web() {
  install_missing "${WEB_PACKAGES[@]}"
  # Node 20 looks in /usr/share/nodejs only when told: emcc's optimizer needs acorn from there.
  export NODE_PATH=/usr/share/nodejs
  cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake >/dev/null
  cmake --build build-web -j "$(nproc)"
}

build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)"
}

case "${1:-}" in
  run)
    install_missing "${PACKAGES[@]}"
    build
    shift
    exec ./build/vorlax "$@"
    ;;
  test)
    install_missing "${PACKAGES[@]}"
    build
    ctest --test-dir build --output-on-failure -j "$(nproc)"
    ;;
  web)
    web
    case "${2:-}" in
      "") ;;
      serve) exec /usr/bin/python3 host/web/serve.py build-web "${3:-8000}" ;;
      test) ctest --test-dir build-web --output-on-failure ;;
      *) echo "usage: $0 web [serve [PORT] | test]" >&2; exit 2 ;;
    esac
    ;;
  *)
    echo "usage: $0 run [options for vorlax] | test | web [serve [PORT] | test]" >&2
    exit 2
    ;;
esac
