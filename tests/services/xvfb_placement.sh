#!/bin/sh
# By hand, under a virtual X server with a real window manager (openbox):
# the placement tests, where windows get their frames as on a desktop. A
# dialog placed before it is framed lands with its client area on the place
# asked for under such a manager (offscreen windows never do), which is what
# made dialogs creep. Needs xvfb-run and openbox.
#   tests/services/xvfb_placement.sh <build dir>
set -eu
build=$(cd "${1:?build dir}" && pwd)
command -v openbox >/dev/null || { echo "openbox is not installed" >&2; exit 2; }
xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
  openbox >/dev/null 2>&1 &
  sleep 1.5
  export QT_QPA_PLATFORM=xcb
  status=0
  "$0/bin/services_ui_tests" --gtest_filter="FormPos.*:Errors.*" || status=1
  "$0/bin/test_caseconv" --gtest_filter="*Reopens*" || status=1
  "$0/bin/mainwindow_tests" --gtest_filter="*StoredPlace*:*StartWithAFile*" || status=1
  exit $status
' "$build"
