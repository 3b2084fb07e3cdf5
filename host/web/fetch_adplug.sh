#!/usr/bin/env bash
# Fetches Debian's adplug source package into DIR and unpacks it there, with
# Debian's patches applied, for the Nuked OPL3 core the page compiles: the
# chip of the native build, which links Debian's libadplug. apt reads the
# package's .dsc through bookworm's signed source index and checks the
# tarballs' sums when it downloads them; dpkg-source checks them again
# against the .dsc when it unpacks. The system's own apt sources are not
# touched: a private list in DIR names the source archive.
#   host/web/fetch_adplug.sh DIR     leaves DIR/adplug/src/nukedopl.c and .h
set -euo pipefail
dir=$(mkdir -p "$1" && cd "$1" && pwd)
[ -f "$dir/adplug/src/nukedopl.c" ] && exit 0

mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
echo 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main' \
  >"$dir/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache" -o Debug::NoLocking=1)
# As root apt hands downloads to its own user, who may not write here.
[ "$(id -u)" -eq 0 ] && apt_options+=(-o APT::Sandbox::User=root)
echo "Fetching Debian's adplug source package"
apt-get "${apt_options[@]}" -qq update
(cd "$dir" && apt-get "${apt_options[@]}" -qq source --download-only adplug >/dev/null)
rm -rf "$dir/adplug"
# The maintainer's signature on the .dsc needs a keyring the system lacks;
# the archive's signature has vouched for the .dsc already.
(cd "$dir" && dpkg-source -x adplug_*.dsc adplug >unpack.log 2>&1) || { cat "$dir/unpack.log" >&2; exit 1; }
[ -f "$dir/adplug/src/nukedopl.c" ] || { echo "vorlax: adplug source: no src/nukedopl.c in the package" >&2; exit 1; }
