#!/usr/bin/env bash
# Sets up a Debian 12 machine for the show and builds it; ./build.sh --help
# says how. The whole command line is checked before anything is installed
# or built.
set -euo pipefail
cd "$(dirname "$0")"

# The show and the song player: compiler, window and sound, PNG, FFmpeg's
# -dev packages for --video's module (its libraries are loaded at run time
# for --video only), and for the FM chip apt's archive keyring, dpkg-dev and
# xz-utils to check and unpack adplug's source package.
RUN_PACKAGES=(
  build-essential cmake pkg-config debian-archive-keyring dpkg-dev xz-utils
  libsdl2-dev libpng-dev
  libavcodec-dev libavformat-dev libswscale-dev libswresample-dev libavutil-dev
)
# The tests and benchmarks (time: the whole-process figures' resident set;
# pulseaudio and its pactl: their window CPU through a sound server;
# libgme-dev: a VGM library that reads the song player's logs back), and the
# real window's smoke test under a virtual X server.
TEST_PACKAGES=(
  googletest libgtest-dev libbenchmark-dev time libgme-dev pulseaudio pulseaudio-utils
  xvfb xauth xdotool imagemagick x11-utils libx11-dev
)
# CI's checks beyond the tests: clang's libFuzzer and sanitizer run-time, valgrind.
CI_PACKAGES=(
  clang libclang-rt-14-dev
  valgrind
)
# The page: Debian's Emscripten and the acorn its optimizer needs, dpkg-dev and
# xz-utils to unpack adplug's source package. For its test, the three browser
# engines and what drives them: Chromium with its driver; Firefox ESR, spoken
# to over WebDriver BiDi with the websocket client, with a PulseAudio of the
# test's own to play to; WebKitGTK's driver and MiniBrowser under a virtual X
# server; Selenium for Chromium and WebKit, and PIL for the screenshots.
WEB_PACKAGES=(
  build-essential cmake dpkg-dev xz-utils
  emscripten node-acorn
  chromium chromium-driver
  firefox-esr python3-websocket pulseaudio
  webkit2gtk-driver xvfb
  python3-selenium python3-pil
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

# build [CMAKE OPTIONS]
build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build build -j "$(nproc)"
}

usage() {
  cat <<'EOF'
usage: ./build.sh COMMAND
  run [OPTIONS]   install what the show needs, build it, run it in a window
                  (OPTIONS go to vorlax: ./build.sh run --scale integer)
  test            install what the tests need too, build, run every test
  ci-tools        install what CI's further checks need (fuzzers, valgrind)
  web [serve [PORT] | test]
                  the page in build-web/ (Emscripten), then serve it on
                  127.0.0.1 for a look (PORT: 8000 unless given, 0 any free
                  one), or run its test in Chromium, Firefox ESR and
                  WebKitGTK
  -h, --help      this text
EOF
}
refuse() {
  echo "build.sh: $1 (try ./build.sh --help)" >&2
  exit 64
}
nothing_after() {
  [ $# -le 1 ] || refuse "'$1' takes nothing after it, not '$2'"
}

case "${1:-}" in
  -h | --help) nothing_after "$@"; usage; exit 0 ;;
  run) ;;
  test | ci-tools) nothing_after "$@" ;;
  web)
    case "${2:-}" in
      "") ;;
      serve)
        [ $# -le 3 ] || refuse "'web serve' takes a port at most, not '$4'"
        [ $# -lt 3 ] || { [[ "$3" =~ ^[0-9]{1,5}$ ]] && [ "$((10#$3))" -le 65535 ]; } ||
          refuse "the port is a number from 0 to 65535, not '$3'"
        ;;
      test) [ $# -le 2 ] || refuse "'web test' takes nothing after it, not '$3'" ;;
      *) refuse "'web' is followed by serve or test, not '$2'" ;;
    esac
    ;;
  "") refuse "which command?" ;;
  *) refuse "unknown command '$1'" ;;
esac

case "${1:-}" in
  run)
    install_missing "${RUN_PACKAGES[@]}"
    build -DVORLAX_TESTS=OFF -DVORLAX_BENCHMARKS=OFF
    shift
    exec ./build/vorlax "$@"
    ;;
  test)
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    build -DVORLAX_TESTS=ON -DVORLAX_BENCHMARKS=ON
    ctest --test-dir build --output-on-failure -j "$(nproc)"
    ;;
  ci-tools)
    install_missing "${CI_PACKAGES[@]}"
    ;;
  web)
    web
    case "${2:-}" in
      serve) exec /usr/bin/python3 host/web/serve.py build-web "${3:-8000}" ;;
      test) ctest --test-dir build-web --output-on-failure ;;
    esac
    ;;
esac
