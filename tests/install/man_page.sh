#!/usr/bin/env bash
# The manual page renders without a macro warning, has a section for every
# command word of the usage text, and names every environment variable the
# helper reads.
#   man_page.sh MAN_PAGE HELPER SOURCE_DIR
set -uo pipefail
page=$1 helper=$2 source=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

warnings=$(man -l --warnings -E UTF-8 "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man -l warns: $warnings"
text=$(MANWIDTH=80 man -l -E UTF-8 "$page" 2>/dev/null | col -b)
grep -q '^NAME' <<<"$text" && grep -q '^EXIT STATUS' <<<"$text" || fail "the page did not render"

for word in $("$helper" --help | sed -n 's/^  \([a-z]*\).*/\1/p') --version; do
  grep -q "^\.SS \"\?${word//-/\\\\-}\b" "$page" || fail "no section for $word"
done
for variable in $(grep -rhoE 'getenv\("[A-Z_]+"\)' "$source/helper" "$source/platform" | sed -E 's/.*"(.*)".*/\1/' | sort -u); do
  grep -q "\b$variable\b" <<<"$text" || fail "$variable is not in ENVIRONMENT"
done

[ "$failures" = 0 ] || exit 1
echo "man page ok"
