#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one for a bounded time from
# its seed corpus in fuzz/corpus/<target>. Any finding fails the run; the
# crashing input is left in build-fuzz/findings/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-fuzz"
SECONDS_PER_TARGET="${FUZZ_SECONDS:-60}"

shopt -s nullglob
targets=()
for src in "$ROOT"/fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
if [ "${#targets[@]}" -eq 0 ]; then echo "no fuzz targets"; exit 0; fi

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORE_ONLY=ON -DBUILD_TESTS=OFF -DBUILD_FUZZERS=ON >/dev/null
cmake --build "$BUILD" --target "${targets[@]}"

mkdir -p "$BUILD/findings"
failed=0
for t in "${targets[@]}"; do
  seeds="$ROOT/fuzz/corpus/$t"
  work="$BUILD/corpus/$t"
  mkdir -p "$work"
  echo "-- $t for ${SECONDS_PER_TARGET}s"
  if ! "$BUILD/fuzz/$t" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=4096 -timeout=30 \
      -artifact_prefix="$BUILD/findings/$t-" -print_final_stats=0 "$work" "$seeds" 2>"$BUILD/$t.log"; then
    echo "FUZZ FINDING in $t:"; tail -n 40 "$BUILD/$t.log"; failed=1
  else
    # The closing status line: inputs run, coverage (cov: edges, ft: features), exec/s.
    grep -E "^#[0-9]+[[:space:]]+DONE" "$BUILD/$t.log" | tail -n 1 || true
  fi
done
exit "$failed"
