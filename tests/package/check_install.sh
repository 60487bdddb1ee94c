#!/usr/bin/env bash
# `cmake --install` into a temporary prefix: the five programs in bin, their
# manual pages in share/man/man1, the samples in share/naviko; and the
# installed programs work from another folder, the map of the samples
# included.
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$1
. "$(dirname "$0")/replay_walk.sh"
samples=$(cd "$(dirname "$0")/../../samples" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "cmake --install"; }

for f in bin/naviko bin/naviko-sim bin/naviko-export bin/naviko-import bin/naviko-mkmap; do
  [ -x "$prefix/$f" ] || fail "$f is not installed as a program"
done
for page in naviko naviko-sim naviko-export naviko-import naviko-mkmap; do
  f=$prefix/share/man/man1/$page.1.gz
  [ -f "$f" ] || fail "no manual page $f"
  gzip -t "$f" || fail "$f is no gzip file"
  MANWIDTH=80 man -l "$f" 2>/dev/null | grep -q "^NAME" || fail "man cannot read $f"
done
for f in tokyo-walk.rec tokyo.pcx tokyo.ini README.md; do
  [ -f "$prefix/share/naviko/$f" ] || fail "share/naviko/$f is not installed"
done
cmp -s "$prefix/share/naviko/tokyo-walk.rec" "$samples/tokyo-walk.rec" || fail "the walk differs"
# The installed map info file names the installed image, in CR LF lines.
first=$(head -n 1 "$prefix/share/naviko/tokyo.ini")
[ "$first" = "$prefix/share/naviko/tokyo.pcx"$'\r' ] || fail "tokyo.ini names \"$first\""
[ "$(tail -n +2 "$prefix/share/naviko/tokyo.ini")" = "$(tail -n +2 "$samples/tokyo.ini")" ] ||
  fail "tokyo.ini's corners differ from the sample's"

# From another folder, with nothing of the build tree around.
mkdir "$tmp/elsewhere"
cd "$tmp/elsewhere"
bin=../prefix/bin
share=../prefix/share/naviko
# ESC ends the replay; the map and its image must have been read (a map that
# cannot be read ends with status 1 and a message).
status=0
printf '\033' | NAVIKO_COM1= "$bin/naviko" /m "$share/tokyo.ini" /p "$share/tokyo-walk.rec" >map.out 2>&1 || status=$?
[ $status -eq 0 ] || { cat -v map.out; fail "naviko with the installed map ended with status $status"; }
# The whole walk replayed: the average of its 389 fixes follows.
replay_walk "$bin/naviko" "$share/tokyo-walk.rec" text.out || exit 1
# The track tools: the walk out as GPX and back in as records.
"$bin/naviko-export" "$share/tokyo-walk.rec" >walk.gpx 2>export.err || fail "naviko-export: $(cat export.err)"
[ "$(grep -c '<trkpt ' walk.gpx)" -eq 389 ] || fail "naviko-export wrote $(grep -c '<trkpt ' walk.gpx) points, not 389"
"$bin/naviko-import" walk.gpx >walk.rec 2>import.err || fail "naviko-import: $(cat import.err)"
[ "$(grep -c '^SONY' walk.rec)" -eq 389 ] || fail "naviko-import wrote $(grep -c '^SONY' walk.rec) records, not 389"
# The map maker from lines of its own, without GMT.
printf '139.756 35.682\n139.766 35.684\n' >lines.txt
"$bin/naviko-mkmap" --area 35.681,139.755,35.685,139.767 --lines lines.txt --out here >mkmap.out 2>&1 ||
  fail "naviko-mkmap: $(cat mkmap.out)"
[ -f here.pcx ] && [ -f here.ini ] || fail "naviko-mkmap made no here.pcx and here.ini"
"$bin/naviko-sim" --help >/dev/null || fail "naviko-sim --help"
echo "installed and run from another folder: five programs, five manual pages, the samples"
