#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the release build,
# then the Windows builds cross-compiled and run under wine, then address and
# undefined-behaviour sanitizers, then the concurrency tests under the thread
# sanitizer, then a short pass of every fuzz target (scripts/fuzz.sh). JOBS
# (environment) bounds how many compilers and tests run at once (default: one
# per core). The whole run takes long (README: Quick start gives the time);
# each step says when it starts and how long the run has taken so far.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh test
source scripts/jobs.sh
start=$(date +%s)
step() { echo "== $1 ($(( $(date +%s) - start )) s so far)"; }
echo "scripts/test.sh: five steps (release tests, Windows under wine, address and undefined-behaviour"
echo "sanitizers, thread sanitizer, fuzzing), each building the project its own way; $jobs jobs at once."

step "release build"
bash scripts/build.sh build -DTQ_BUILD_TESTS=ON -DTQ_BUILD_BENCH=ON
(cd build && ctest --output-on-failure -j "$jobs")

step "windows builds under wine"
bash scripts/windows-test.sh build-windows

step "address and undefined-behaviour sanitizers"
bash scripts/build.sh build-asan -DTQ_SANITIZE="address;undefined" -DTQ_BUILD_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")

step "thread sanitizer (concurrency tests)"
bash scripts/build.sh build-tsan -DTQ_SANITIZE=thread -DTQ_BUILD_BENCH=OFF
# The thread sanitizer needs a fixed address layout on kernels with wide ASLR.
run=""
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  run="setarch $(uname -m) -R"
fi
(cd build-tsan && GTEST_FILTER='*Concurrency*' TSAN_OPTIONS="halt_on_error=1 suppressions=$root/scripts/tsan.supp" \
  $run ctest --output-on-failure -j "$jobs")

step "fuzz targets, a short pass"
FUZZ_JOBS="$jobs" bash scripts/fuzz.sh "${TQ_FUZZ_SECONDS:-45}"
echo "== all steps passed in $(( $(date +%s) - start )) s"
