# replay_walk NAVIKO WALK OUT: replays the walk with naviko to its end, then
# types ESC once "[EOF]" is shown (within a minute at most), and says
# whether the average of the walk's 389 fixes followed. Sourced by the
# install and package checks.
replay_walk() {
  local naviko=$1 walk=$2 out=$3 keys pid status=0
  keys=$(mktemp -u "${out}.keys.XXXXXX")
  mkfifo "$keys"
  NAVIKO_COM1= "$naviko" /p "$walk" <"$keys" >"$out" 2>&1 &
  pid=$!
  exec 3>"$keys"
  for _ in $(seq 600); do
    grep -q '\[EOF\]' "$out" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  printf '\033' >&3
  exec 3>&-
  rm -f "$keys"
  wait $pid || status=$?
  if [ $status -ne 0 ] || ! grep -q "COUNT:  389  LAT:N 35.683170  LON:E 139.760960" "$out"; then
    tail -c 400 "$out" | cat -v
    echo
    echo "FAIL: $naviko /p $walk: status $status, not the walk's average"
    return 1
  fi
}
