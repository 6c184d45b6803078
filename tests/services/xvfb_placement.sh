#!/bin/sh
# Runs test programs under a virtual X server with a real window manager
# (openbox), where windows get their frames as on a desktop. Offscreen
# windows are framed at once and never moved by a window manager, so the
# creeping of windows at the screen's edges only shows here.
#   tests/services/xvfb_placement.sh <test program>...
# ctest runs it with the placement test programs (tests/CMakeLists.txt) and
# with the folder tree's keyboard tests (tests/mainwindow/CMakeLists.txt); by
# hand it takes the same arguments (GTEST_FILTER picks tests of them, e.g.
# GTEST_FILTER='FormPos.*' tests/services/xvfb_placement.sh build/bin/services_ui_tests).
# Needs Xvfb, openbox and xprop
# (scripts/deps.sh installs them). Every wait is bounded; the server and the
# window manager are stopped however the run ends.
set -u

[ $# -gt 0 ] || { echo "usage: $0 <test program>..." >&2; exit 2; }
for tool in Xvfb openbox xprop; do
  command -v "$tool" >/dev/null 2>&1 || { echo "xvfb_placement: $tool is not installed (scripts/deps.sh)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvelle-xvfb.XXXXXX") || exit 2
xvfb_pid=""
wm_pid=""
test_pid=""
cleanup() {
  [ -n "$test_pid" ] && kill "$test_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$wm_pid" ] && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
trap 'exit 141' PIPE

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  tries=$1
  shift
  while [ "$tries" -gt 0 ]; do
    "$@" && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

# The server picks a free display number itself and writes it to the pipe's
# file: parallel runs never meet on one display.
: >"$work/display"
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp -noreset 9>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
if ! wait_for 100 test -s "$work/display"; then
  echo "xvfb_placement: Xvfb did not start within 10 s" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
# The new server has no access control: a cookie file of another display is of no use.
unset XAUTHORITY

# openbox with its stock configuration, whoever runs the tests.
mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" openbox >"$work/openbox.log" 2>&1 &
wm_pid=$!
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
if ! wait_for 100 wm_running; then
  echo "xvfb_placement: openbox did not take the screen within 10 s" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi

QT_QPA_PLATFORM=xcb
export QT_QPA_PLATFORM
status=0
for program in "$@"; do
  echo "== $program on $DISPLAY with openbox"
  # A program that hangs is stopped: the run never waits for ever. It runs
  # in the background so that a signal to this script cleans up at once.
  timeout -k 5 100 "$program" &
  test_pid=$!
  wait "$test_pid" || { echo "xvfb_placement: $program failed" >&2; status=1; }
  test_pid=""
done
exit $status
