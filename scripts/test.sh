#!/usr/bin/env bash
# Sets up, builds and runs every test: the main build (cores and windows), the
# cores again under AddressSanitizer and UndefinedBehaviorSanitizer (with the
# ADPCM block coder's portable path), a Release build of the whole tree (built,
# not run), the Windows cross-build of the programmer's core, the naming rule
# (clang-tidy), and the fuzz targets for a bounded time.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc)"
FAILED=0

bash "$ROOT/scripts/setup.sh"

export QT_QPA_PLATFORM=offscreen

# The ADPCM block coder's portable path here, its x86-64 assembly in the main build: the same tests
# hold both to the per-sample encoder.
echo "== Cores under AddressSanitizer and UndefinedBehaviorSanitizer (portable ADPCM block coder)"
cmake -S "$ROOT" -B "$ROOT/build-san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORE_ONLY=ON -DSANITIZE=ON \
  -DADPCM_NO_ASM=ON >/dev/null
cmake --build "$ROOT/build-san"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$ROOT/build-san" --output-on-failure -j "$JOBS" || FAILED=1

echo "== Release build of the whole tree (built only: its warnings are errors too)"
cmake -S "$ROOT" -B "$ROOT/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$ROOT/build-release" || FAILED=1

echo "== Windows cross-build of the programmer's core"
cmake -S "$ROOT" -B "$ROOT/build-win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" -DCORE_ONLY=ON -DBUILD_TESTS=OFF >/dev/null
cmake --build "$ROOT/build-win" --target programmer_core || FAILED=1

echo "== Naming rule (clang-tidy over the main and the Windows builds)"
bash "$ROOT/scripts/tidy.sh" || FAILED=1

echo "== Fuzz targets"
bash "$ROOT/scripts/fuzz.sh" || FAILED=1

echo "== Main build"
ctest --test-dir "$ROOT/build" --output-on-failure -j "$JOBS" || FAILED=1

exit "$FAILED"
