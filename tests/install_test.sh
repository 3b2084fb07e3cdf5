#!/bin/sh
# `cmake --install` into a prefix of its own: exactly the files an
# installation holds, the installed show run from another directory (its
# video module found where it was installed, and one line when it is not
# there), the desktop entry valid and launched as a desktop launches it,
# the manuals without a warning, the completion loaded by either name, and
# the one version everywhere.
#   tests/install_test.sh BUILD WORK MODULE_DIR VERSION
set -eu
build=$1 work=$2 moduledir=$3 version=$4
rm -rf "$work"
mkdir -p "$work/run"
prefix="$work/prefix"
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed: $(cat "$work/install.log")"

expected="bin/vorlax
bin/vorlax-cmf
$moduledir/vorlax-video.so
share/applications/vorlax.desktop
share/bash-completion/completions/vorlax
share/bash-completion/completions/vorlax-cmf
share/doc/vorlax/README.md
share/doc/vorlax/copyright"
for size in 16 22 24 32 48 64 128 256; do
  expected="$expected
share/icons/hicolor/${size}x$size/apps/vorlax.png"
done
expected="$expected
share/man/man1/vorlax-cmf.1
share/man/man1/vorlax.1"
printf '%s\n' "$expected" | LC_ALL=C sort >"$work/expected.txt"
(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) >"$work/installed.txt"
diff "$work/expected.txt" "$work/installed.txt" >"$work/files.diff" ||
  fail "the installed files are not the expected ones (<: missing, >: not expected):
$(cat "$work/files.diff")"
for size in 16 22 24 32 48 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x$size/apps/vorlax.png"
  [ "$(od -An -tx1 -j16 -N8 "$icon" | tr -d ' \n')" = "$(printf '%08x%08x' "$size" "$size")" ] ||
    fail "$icon is no PNG of ${size}x$size"
done

# The show from another directory: its credits, status 0, no scratch file left.
cd "$work/run"
"$prefix/bin/vorlax" --headless --press 1700 >credits.txt || fail "the installed show ended with $?"
grep -q "Call Vorlax BBS!!" credits.txt || fail "no credits on standard output: $(cat credits.txt)"
[ -z "$(ls -A | grep -v credits.txt)" ] || fail "the show left files: $(ls -A)"
# --video through the installed module, then with the module away.
"$prefix/bin/vorlax" --headless --press 20 --hold 0.5 --video show.mp4 >/dev/null || fail "--video failed"
[ -s show.mp4 ] || fail "--video wrote no video"
mv "$prefix/$moduledir/vorlax-video.so" "$work/away.so"
status=0
"$prefix/bin/vorlax" --headless --press 20 --hold 0.5 --video lacking.mp4 >/dev/null 2>err.txt || status=$?
mv "$work/away.so" "$prefix/$moduledir/vorlax-video.so"
[ "$status" = 1 ] && [ "$(wc -l <err.txt)" = 1 ] && grep -q "needs the video module" err.txt ||
  fail "without the module: status $status, said: $(cat err.txt)"
[ ! -e lacking.mp4 ] || fail "without the module a video was made"

for program in vorlax vorlax-cmf; do
  [ "$("$prefix/bin/$program" --version)" = "$program $version" ] || fail "$program --version: not $version"
  page="$prefix/share/man/man1/$program.1"
  grep -q "^\.TH .* \"vorlax $version\"" "$page" || fail "$page does not name version $version"
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
  # bash-completion loads the file by the program's name.
  bash -c ". /usr/share/bash-completion/bash_completion && . '$prefix/share/bash-completion/completions/$program' &&
           complete -p $program" >/dev/null || fail "no completion for $program"
done

desktop="$prefix/share/applications/vorlax.desktop"
desktop-file-validate "$desktop" || fail "$desktop is not valid"
# Launched as a desktop launches it (GLib's reading of Exec), the show
# starts in a directory of its own: a stand-in vorlax on PATH says where.
mkdir -p "$work/bin" "$work/home"
printf '#!/bin/sh\npwd >"%s/launched"\n' "$work" >"$work/bin/vorlax"
chmod +x "$work/bin/vorlax"
env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work/home" gio launch "$desktop" || fail "gio launch failed"
tries=50
while [ ! -s "$work/launched" ] && [ $tries -gt 0 ]; do sleep 0.1; tries=$((tries - 1)); done
[ "$(cat "$work/launched" 2>/dev/null)" = "$work/home/.cache/vorlax" ] ||
  fail "the desktop entry started vorlax in '$(cat "$work/launched" 2>/dev/null)', not in ~/.cache/vorlax"

rm -rf "$work"
