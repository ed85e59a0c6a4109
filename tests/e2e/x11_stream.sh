#!/usr/bin/env bash
# The X11 capture stream against the headless desktop: runs the X11Stream
# tests of helper_tests (built beside the helper) with the desktop up.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
helper_tests="$(dirname "$1")/tests/helper_tests"
[ -x "$helper_tests" ] || { echo "FAIL: no helper_tests at $helper_tests" >&2; exit 1; }
source "$here/../../scripts/desktop.sh"
desktop_start
VORN_TEST_DESKTOP=1 "$helper_tests" --gtest_filter='X11Stream.*' --gtest_brief=1
