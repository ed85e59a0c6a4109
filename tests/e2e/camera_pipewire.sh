#!/usr/bin/env bash
# Cameras on the PipeWire desktop: `sources` lists the test camera with its
# id and name beside the virtual microphones (default marked) that
# pipewire-pulse serves; `perm` finds the camera server; and the camera
# tests of helper_tests open cameras through the helper's own code, read
# moving NV12 pictures and see one go away.
set -euo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
helper_tests="$(dirname "$helper")/tests/helper_tests"
[ -x "$helper_tests" ] || { echo "FAIL: no helper_tests at $helper_tests" >&2; exit 1; }
[ -x "${VORN_TEST_CAMERA:-}" ] || { echo "FAIL: VORN_TEST_CAMERA is not the test camera program" >&2; exit 1; }
source "$here/../../scripts/desktop.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

VORN_DESKTOP_AUDIO=pipewire desktop_start || fail "the desktop did not start"
desktop_camera || fail "the test camera did not start"

"$helper" sources >"$DESKTOP_DIR/sources.json" || fail "sources failed"
/usr/bin/python3 - "$DESKTOP_DIR/sources.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
assert s["cameras"] == [{"id": "pipewire:vorn-test-camera", "name": "Vorn Test Camera"}], s["cameras"]
mics = {m["id"]: m for m in s["mics"]}
assert "virtmic" in mics and mics["virtmic"]["default"] is True, s["mics"]
assert not any(i.endswith(".monitor") for i in mics), s["mics"]
PY

VORN_PERM_PREFLIGHT_ONLY=1 "$helper" perm >"$DESKTOP_DIR/perm.json" || fail "perm failed"
grep -q '"camera":"granted"' "$DESKTOP_DIR/perm.json" || fail "camera not granted: $(cat "$DESKTOP_DIR/perm.json")"

VORN_TEST_DESKTOP=1 "$helper_tests" --gtest_filter='CameraDesktop.*' --gtest_brief=1
