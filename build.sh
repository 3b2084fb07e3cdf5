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
# libgme-dev: a VGM library that reads the song player's logs back), the
# real window's smoke test under a virtual X server, and the installed files'
# test (the desktop entry, the manuals, the completion).
TEST_PACKAGES=(
  googletest libgtest-dev libbenchmark-dev time libgme-dev pulseaudio pulseaudio-utils
  xvfb xauth xdotool imagemagick x11-utils libx11-dev
  desktop-file-utils man-db bash-completion libglib2.0-bin
)
# The Debian packages: debhelper's build and lintian's check.
DEB_PACKAGES=(
  debhelper lintian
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

# web [CMAKE OPTIONS]
web() {
  install_missing "${WEB_PACKAGES[@]}"
  # Node 20 looks in /usr/share/nodejs only when told: emcc's optimizer needs acorn from there.
  export NODE_PATH=/usr/share/nodejs
  cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake "$@" >/dev/null
  cmake --build build-web -j "$(nproc)"
}

# build [CMAKE OPTIONS]
build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build build -j "$(nproc)"
}

# The project's version, named once: in CMakeLists.txt's project().
version() {
  sed -n 's/^project(vorlax VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt
}

# The packages are built from a copy of the sources in build-deb/, with
# dist/debian as its debian/ and a changelog entry of the project's version,
# so that the version stays named once and the checkout (and its parent,
# where dpkg-buildpackage puts its files) is left as it was.
deb() {
  install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DEB_PACKAGES[@]}"
  local v stage maintainer date
  v=$(version)
  stage="build-deb/vorlax-$v"
  rm -rf build-deb
  mkdir -p "$stage"
  tar --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . | tar -xf - -C "$stage"
  cp -r dist/debian "$stage/debian"
  cp dist/copyright "$stage/debian/copyright"
  maintainer=$(sed -n 's/^Maintainer: //p' dist/debian/control)
  # The last commit's date, so that the same sources make the same packages.
  date=$(git log -1 --format=%aD 2>/dev/null || date -R)
  printf 'vorlax (%s) unstable; urgency=medium\n\n  * Built from the sources by ./build.sh deb.\n\n -- %s  %s\n' \
    "$v" "$maintainer" "$date" >"$stage/debian/changelog"
  (cd "$stage" && DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -b --no-sign)
  lintian --fail-on error "build-deb/vorlax_${v}_$(dpkg --print-architecture).changes"
  ls build-deb/*.deb
}

usage() {
  cat <<'EOF'
usage: ./build.sh COMMAND
  run [OPTIONS]   install what the show needs, build it, run it in a window
                  (OPTIONS go to vorlax: ./build.sh run --scale integer)
  test            install what the tests need too, build, run every test
  ci-tools        install what CI's further checks need (fuzzers, valgrind)
  deb             the Debian packages in build-deb/ (dpkg-buildpackage), then
                  lintian
  web [serve [PORT] | test]
                  the page in build-web/ (Emscripten) and its archive
                  vorlax-web-VERSION.tar.gz, then serve it on 127.0.0.1 for a
                  look (PORT: 8000 unless given, 0 any free one), or run its
                  test in Chromium, Firefox ESR and WebKitGTK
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
  test | ci-tools | deb) nothing_after "$@" ;;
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
    build -DVORLAX_TESTS=ON -DVORLAX_BENCHMARKS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
    ctest --test-dir build --output-on-failure -j "$(nproc)"
    ;;
  ci-tools)
    install_missing "${CI_PACKAGES[@]}"
    ;;
  deb)
    deb
    ;;
  web)
    # Its test, as ./build.sh test, holds warnings as errors.
    if [ "${2:-}" = test ]; then web -DCMAKE_COMPILE_WARNING_AS_ERROR=ON; else web; fi
    case "${2:-}" in
      serve) exec /usr/bin/python3 host/web/serve.py build-web "${3:-8000}" ;;
      test) ctest --test-dir build-web --output-on-failure ;;
    esac
    ;;
esac
