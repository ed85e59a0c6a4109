#!/usr/bin/env bash
# The window watch of window takes against the headless desktop: runs the
# WindowWatchDesktop tests of helper_tests (built beside the helper) with the
# desktop up: window-list probes and the AT-SPI watch of a closing window.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
helper_tests="$(dirname "$1")/tests/helper_tests"
[ -x "$helper_tests" ] || { echo "FAIL: no helper_tests at $helper_tests" >&2; exit 1; }
source "$here/../../scripts/desktop.sh"
desktop_start
VORN_TEST_DESKTOP=1 "$helper_tests" --gtest_filter='WindowWatchDesktop.*' --gtest_brief=1
