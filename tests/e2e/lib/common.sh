# The shared start of an end-to-end script: a scratch folder in $tmp, removed
# at exit unless KEEP is set, and a failure count kept by `fail`. Source it
# before scripts/desktop.sh, whose own exit trap then runs after this one.
tmp=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
