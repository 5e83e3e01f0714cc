#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the release build,
# then the Windows builds cross-compiled and run under wine, then address and
# undefined-behaviour sanitizers, then the concurrency tests under the thread
# sanitizer, then a short pass of every fuzz target (scripts/fuzz.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh

jobs="$(nproc 2>/dev/null || echo 2)"

echo "== release build"
bash scripts/build.sh build -DTQ_BUILD_TESTS=ON -DTQ_BUILD_BENCH=ON
(cd build && ctest --output-on-failure -j "$jobs")

echo "== windows builds under wine"
bash scripts/windows-test.sh build-windows

echo "== address and undefined-behaviour sanitizers"
bash scripts/build.sh build-asan -DTQ_SANITIZE="address;undefined" -DTQ_BUILD_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")

echo "== thread sanitizer (concurrency tests)"
bash scripts/build.sh build-tsan -DTQ_SANITIZE=thread -DTQ_BUILD_BENCH=OFF
# The thread sanitizer needs a fixed address layout on kernels with wide ASLR.
run=""
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  run="setarch $(uname -m) -R"
fi
(cd build-tsan && GTEST_FILTER='*Concurrency*' TSAN_OPTIONS="halt_on_error=1 suppressions=$root/scripts/tsan.supp" \
  $run ctest --output-on-failure -j "$jobs")

echo "== fuzz targets, a short pass"
FUZZ_JOBS="$jobs" bash scripts/fuzz.sh "${TQ_FUZZ_SECONDS:-45}"
