#!/usr/bin/env bash
# The manual pages: each of the five programs has one in section 1, and man
# formats each without a warning (groff's and man's own).
#   check_man_pages.sh MAN_SOURCE_DIR
set -euo pipefail
dir=$1
status=0
for page in naviko naviko-sim naviko-export naviko-import naviko-mkmap; do
  file=$dir/$page.1
  if [ ! -f "$file" ]; then
    echo "FAIL: no manual page $file"
    status=1
    continue
  fi
  head=$(grep -m1 '^\.TH ' "$file" | tr -d '\\' || true)
  case "$head" in
    ".TH ${page^^} 1 "*) ;;
    *) echo "FAIL: $file: its title line is not \"${page^^} 1 ...\": $head"; status=1 ;;
  esac
  grep -q '^\.SH NAME' "$file" || { echo "FAIL: $file has no NAME section"; status=1; }
  # Every program's page tells of --version.
  grep -q -- '\\-\\-version' "$file" || { echo "FAIL: $file does not tell of --version"; status=1; }
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=all -E UTF-8 -l "$file" 2>&1 >/dev/null) || {
    echo "FAIL: man could not format $file"
    status=1
  }
  if [ -n "$warnings" ]; then
    echo "FAIL: $file:"
    echo "$warnings"
    status=1
  fi
done
[ $status -eq 0 ] && echo "5 manual pages, no warnings"
exit $status
