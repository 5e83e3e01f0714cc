#!/usr/bin/env bash
# fuzz.sh SECONDS [TARGET...]: builds the libFuzzer targets (clang, address
# and undefined-behaviour sanitizers) into build-fuzz and runs each target
# (default: all of them) for SECONDS, several at once where cores allow
# (FUZZ_JOBS caps how many). Fails on any finding: a crash, a leak, a
# sanitizer report, an input that runs longer than FUZZ_TIMEOUT seconds
# (default 10) or takes more than 2 GB.
#
# Each target starts from its seed corpus in tests/fuzz/corpus/<target>/ and
# keeps what it finds in build-fuzz/corpus/<target>/; a finding's input is
# written to build-fuzz/findings/<target>/ and its report to
# build-fuzz/findings/<target>.log.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:?usage: fuzz.sh SECONDS [TARGET...]}"
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(scene declarations outputs switch shaders pngtexture)
timeout_s="${FUZZ_TIMEOUT:-10}"
dir="$root/build-fuzz"

cxx="$(command -v clang++-14 || command -v clang++)"
cc="$(command -v clang-14 || command -v clang)"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
  -DTQ_FUZZ=ON -DTQ_BUILD_TESTS=OFF -DTQ_BUILD_BENCH=OFF >/dev/null
source "$root/scripts/jobs.sh"
cmake --build "$dir" -j "$jobs" --target "${targets[@]/%/_fuzz}"

cores="$(nproc 2>/dev/null || echo 2)"
jobs="${FUZZ_JOBS:-$(( cores > 1 ? cores / 2 : 1 ))}"

# Inputs longer than this only repeat what shorter ones reach.
for t in "${targets[@]}"; do mkdir -p "$dir/corpus/$t" "$dir/findings/$t"; done
# Runs (see tests/fuzz/fuzzhost.h) let short inputs stand for huge files.
declare -A maxlen=([scene]=4096 [declarations]=2048 [outputs]=1024 [switch]=1024 [shaders]=2048 [pngtexture]=4096)

run_target() {
  local t="$1" log="$dir/findings/$1.log"
  local status=0
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0:max_malloc_fill_size=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    nice -n 19 "$dir/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout="$timeout_s" -rss_limit_mb=2048 \
    -max_len="${maxlen[$t]:-4096}" $([ -f "$root/tests/fuzz/$t.dict" ] && echo "-dict=$root/tests/fuzz/$t.dict") \
    -print_final_stats=1 -artifact_prefix="$dir/findings/$t/" \
    "$dir/corpus/$t" "$root/tests/fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  local runs
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  if [ "$status" -ne 0 ]; then
    echo "FUZZ FAIL: $t (exit $status) after ${runs:-?} runs; report in $log:"
    grep -m 20 -E "ERROR|runtime error|FUZZ FINDING|SUMMARY|Test unit written|timeout|out-of-memory|leak" "$log" || tail -20 "$log"
    return 1
  fi
  echo "fuzz $t: ${runs:-?} runs in ${seconds} s, no finding"
}

rm -f "$dir"/findings/*.failed
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  (run_target "$t" || touch "$dir/findings/$t.failed") &
done
wait
if ls "$dir"/findings/*.failed >/dev/null 2>&1; then exit 1; fi
