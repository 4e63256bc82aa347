#!/bin/sh
# Runs a command under an X server of its own (1280x860, 24 bits). Xvfb picks a free display itself
# (-displayfd), so tests started side by side never share one: `xvfb-run -a` can hand two runs the same
# number, and one of them then talks to the other's server.
# A run whose page process died in the web engine (the program says so on its error output, and
# WebKitWebDriver drops the session "because of page crash or hang") is run once more, and says so:
# that death is the engine's, not a test's.
set -eu
dir=$(mktemp -d)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x860x24 3>"$dir/display" 2>"$dir/log" &
server=$!
trap 'kill "$server" 2>/dev/null || :; wait "$server" 2>/dev/null || :; rm -rf "$dir"' EXIT
trap 'exit 143' INT TERM
while ! grep -q '^[0-9]' "$dir/display" 2>/dev/null; do
  if ! kill -0 "$server" 2>/dev/null; then
    cat "$dir/log" >&2
    echo "with-xvfb: the X server did not start" >&2
    exit 1
  fi
  sleep 0.05
done
export DISPLAY=":$(head -n 1 "$dir/display")"
unset XAUTHORITY
run() {
  { code=0; "$@" 2>&1 || code=$?; echo "$code" >"$dir/status"; } | tee "$dir/out"
  return "$(cat "$dir/status")"
}
status=0
run "$@" || status=$?
if [ "$status" -ne 0 ] && grep -q -e "the page's process crashed" -e "because of page crash or hang" "$dir/out"; then
  echo "with-xvfb: the web engine's page process died; running once more" >&2
  status=0
  run "$@" || status=$?
fi
exit "$status"
