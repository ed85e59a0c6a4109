#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while.
#   scripts/fuzz.sh [seconds-per-target] [target-name ...]
# Corpora grow in fuzz/corpus-work/<target>/ (not committed); seeds come from
# fuzz/seeds/<target>/ when present. A crash leaves its input in the build
# folder and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
shift || true
BUILD_DIR=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORN_FUZZ=ON -DVORN_TESTS=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=address,undefined" -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "${targets[@]}"
for t in "${targets[@]}"; do
  work="fuzz/corpus-work/$t"
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/seeds/$t" ] && seeds=("fuzz/seeds/$t")
  echo "== $t for ${seconds}s"
  (cd "$BUILD_DIR" && "./fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
     "../$work" "${seeds[@]/#/../}")
done
