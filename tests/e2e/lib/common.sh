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

# take <name> <config> <steps...>: one take of $helper through
# lib/record_take.py, with the environment words of the array take_env, if
# any. Its exit status lands in $status, its output in $out and $err, its
# files in $tmp/<name>.
take_env=()
take() {
  local name=$1 config=$2
  shift 2
  mkdir -p "$tmp/$name"
  status=$(env ${take_env[@]+"${take_env[@]}"} /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/record_take.py" \
    "$helper" "$tmp/$name" "$config" "$@")
  out="$tmp/$name/out"
  err="$tmp/$name/err"
}
