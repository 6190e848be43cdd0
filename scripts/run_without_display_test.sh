#!/usr/bin/env bash
# ./run with no display and no Qt platform chosen: one line naming the display it needs and
# the command-line demo, and a non-zero status, before anything is installed or built.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$ROOT/run" 2>&1)
status=$?
fail() { echo "FAIL: $*"; echo "output: $out"; exit 1; }
[ "$status" -ne 0 ] || fail "exit status 0"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "not one line"
case "$out" in
  *"graphical display (X11 or Wayland)"*"./run merge-demo"*) ;;
  *) fail "message does not name the display and ./run merge-demo" ;;
esac
# The same with the program named.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$ROOT/run" VantoralPro 2>&1)
status=$?
[ "$status" -ne 0 ] || fail "exit status 0 with VantoralPro named"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "not one line with VantoralPro named"
echo "ok"
