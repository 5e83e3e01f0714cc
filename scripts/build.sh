#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures and builds the project into DIR,
# JOBS compilers at once (default: one per core).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
source "$root/scripts/jobs.sh"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
