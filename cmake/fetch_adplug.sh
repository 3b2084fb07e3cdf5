#!/usr/bin/env bash
# Fetches Debian's adplug source package, one chosen version, into DIR and
# unpacks it there with Debian's patches applied, for the Nuked OPL3 core
# that every build of the FM chip compiles, native and page alike.
#
# apt reads the package's .dsc through bookworm's signed source index and
# checks the tarballs' sums when it downloads them; dpkg-source checks them
# again against the .dsc when it unpacks. The system's apt sources, lists
# and hooks are not touched: a private list and state in DIR name the source
# archive (the system's apt settings, a proxy among them, still apply).
#   cmake/fetch_adplug.sh DIR VERSION   leaves DIR/adplug/src/nukedopl.c and .h
# Run again, it does nothing while DIR/adplug is that version, unpacked whole.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 DIR VERSION" >&2; exit 64; }
dir=$(mkdir -p "$1" && cd "$1" && pwd)
version=$2
stamp="$dir/adplug/.unpacked"
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] &&
  [ -f "$dir/adplug/src/nukedopl.c" ] && [ -f "$dir/adplug/src/nukedopl.h" ] && exit 0

for tool in apt-get dpkg-source xz; do
  command -v "$tool" >/dev/null ||
    { echo "vorlax: fetching adplug's source needs $tool (Debian's apt, dpkg-dev, xz-utils)" >&2; exit 1; }
done

mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
echo 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main' \
  >"$dir/sources.list"
# Read after the system's settings: only the private list, no hooks of the
# system's own updates (they would refresh caches that are not ours), and
# patience with a slow or flaky network.
cat >"$dir/apt.conf" <<CONF
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "/nonexistent";
Dir::State::Lists "$dir/lists";
Dir::Cache "$dir/cache";
Debug::NoLocking "true";
Acquire::Retries "5";
Acquire::http::Timeout "60";
#clear APT::Update::Pre-Invoke;
#clear APT::Update::Post-Invoke;
#clear APT::Update::Post-Invoke-Success;
CONF
apt_options=(-c "$dir/apt.conf")
# As root apt hands downloads to its own user, who may not write here.
[ "$(id -u)" -eq 0 ] && apt_options+=(-o APT::Sandbox::User=root)

echo "Fetching Debian's adplug source package $version"
apt-get "${apt_options[@]}" -qq --error-on=any update ||
  { echo "vorlax: cannot read bookworm's source index from deb.debian.org" >&2; exit 1; }
rm -f "$dir"/adplug_*
if ! (cd "$dir" && apt-get "${apt_options[@]}" -qq source --download-only "adplug=$version" >/dev/null); then
  offered=$(apt-cache "${apt_options[@]}" showsrc adplug 2>/dev/null | sed -n 's/^Version: //p' | tr '\n' ' ')
  echo "vorlax: adplug $version is not in bookworm's source index (it has: ${offered:-nothing});" \
    "the version is named in cmake/nuked_opl.cmake" >&2
  exit 1
fi

# Unpacked beside the old tree and moved into place whole, so that an
# interrupted run never leaves a tree that looks complete. The maintainer's
# signature on the .dsc needs a keyring the system lacks; the archive's
# signature has vouched for the .dsc already.
rm -rf "$dir/adplug.new"
(cd "$dir" && dpkg-source -x adplug_*.dsc adplug.new >unpack.log 2>&1) || { cat "$dir/unpack.log" >&2; exit 1; }
for f in nukedopl.c nukedopl.h; do
  [ -f "$dir/adplug.new/src/$f" ] || { echo "vorlax: adplug $version: no src/$f in the package" >&2; exit 1; }
done
echo "$version" >"$dir/adplug.new/.unpacked"
rm -rf "$dir/adplug"
mv "$dir/adplug.new" "$dir/adplug"
