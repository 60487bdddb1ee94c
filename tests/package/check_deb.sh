#!/usr/bin/env bash
# The Debian package: lintian accepts it without errors, it holds exactly
# the programs, their manual pages, the samples and the package's documents
# under /usr, and the program unpacked from it (dpkg-deb -x, never installed
# into the system) replays the packaged walk from another folder.
#   check_deb.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
. "$(dirname "$0")/replay_walk.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = naviko ] || fail "the package is not called naviko"
case "$(dpkg-deb -f "$deb" Depends)" in
  *libpng16-16*libstdc++6*) ;;
  *) fail "Depends lacks the libraries the programs link: $(dpkg-deb -f "$deb" Depends)" ;;
esac

lintian_flags=(--fail-on error)
[ "$(id -u)" -eq 0 ] && lintian_flags+=(--allow-root)
lintian "${lintian_flags[@]}" "$deb" >"$tmp/lintian.out" 2>&1 || { cat "$tmp/lintian.out"; fail "lintian finds errors"; }
grep -E '^[EW]: ' "$tmp/lintian.out" || true

dpkg-deb -c "$deb" | awk '{print $1 " " $6}' | sed 's| \./| /|' | sort >"$tmp/contents"
cat >"$tmp/expected" <<'LIST'
-rw-r--r-- /usr/share/doc/naviko/changelog.gz
-rw-r--r-- /usr/share/doc/naviko/copyright
-rw-r--r-- /usr/share/man/man1/naviko-export.1.gz
-rw-r--r-- /usr/share/man/man1/naviko-import.1.gz
-rw-r--r-- /usr/share/man/man1/naviko-mkmap.1.gz
-rw-r--r-- /usr/share/man/man1/naviko-sim.1.gz
-rw-r--r-- /usr/share/man/man1/naviko.1.gz
-rw-r--r-- /usr/share/naviko/README.md
-rw-r--r-- /usr/share/naviko/tokyo-walk.rec
-rw-r--r-- /usr/share/naviko/tokyo.ini
-rw-r--r-- /usr/share/naviko/tokyo.pcx
-rwxr-xr-x /usr/bin/naviko
-rwxr-xr-x /usr/bin/naviko-export
-rwxr-xr-x /usr/bin/naviko-import
-rwxr-xr-x /usr/bin/naviko-mkmap
-rwxr-xr-x /usr/bin/naviko-sim
LIST
grep -v '^d' "$tmp/contents" | sort >"$tmp/files"
sort -o "$tmp/expected" "$tmp/expected"
diff "$tmp/expected" "$tmp/files" || fail "the package's files (- expected, + in the package)"
dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" {print}' | grep . && fail "folders that are not rwxr-xr-x"
dpkg-deb -c "$deb" | awk '$2 != "root/root" {print}' | grep . && fail "entries not owned by root"

# Unpacked into a folder of its own, and run from another one.
dpkg-deb -x "$deb" "$tmp/root"
mkdir "$tmp/elsewhere"
cd "$tmp/elsewhere"
[ "$(head -n 1 ../root/usr/share/naviko/tokyo.ini)" = $'/usr/share/naviko/tokyo.pcx\r' ] ||
  fail "the packaged map info file names $(head -n 1 ../root/usr/share/naviko/tokyo.ini | cat -v)"
replay_walk ../root/usr/bin/naviko ../root/usr/share/naviko/tokyo-walk.rec replay.out || exit 1
../root/usr/bin/naviko-export ../root/usr/share/naviko/tokyo-walk.rec >walk.gpx 2>/dev/null || fail "naviko-export"
[ "$(grep -c '<trkpt ' walk.gpx)" -eq 389 ] || fail "the unpacked naviko-export wrote no 389 points"
echo "$(basename "$deb"): lintian without errors, $(wc -l <"$tmp/files") files as expected, the unpacked program replays the walk"
