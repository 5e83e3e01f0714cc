#!/usr/bin/env bash
# windows-test.sh [DIR]: cross-compiles the Windows builds of the shader
# libraries and the Windows test program (tests/windows) with mingw-w64 into
# DIR (default build-windows) and runs the program under wine, headless, in a
# wine prefix of its own inside DIR.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build-windows}"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
source "$root/scripts/jobs.sh"

start=$(date +%s)
cmake -S "$root/plugins/mentalray/windows" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/plugins/mentalray/windows/mingw-w64.cmake" >/dev/null
cmake --build "$dir" -j "$jobs"
built=$(date +%s)

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver)"
export WINEPREFIX="$dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# The prefix's own server ends with the run, whatever its outcome.
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT

status=0
"$wine" "$dir/tqwindowstest.exe" 'Z:'"${dir//\//\\}" >"$dir/stdout.txt" 2>"$dir/stderr.txt" || status=$?
# Windows ends its lines with CR LF.
tr -d '\r' <"$dir/stdout.txt"
tr -d '\r' <"$dir/stderr.txt" >"$dir/stderr-lines.txt"

# What the libraries report on standard error when they have no renderer.
expect=(
  "testnodes: no renderer module handle (miSetModuleHandle) to find mi_phen_eval in"
  "testnodes: no renderer module handle (miSetModuleHandle) to find mi_info in"
  "testnodes: renderer function mi_phen_eval not found in the renderer's module"
  "testnodes: renderer function mi_info not found in the renderer's module"
)
for line in "${expect[@]}"; do
  if ! grep -qxF "$line" "$dir/stderr-lines.txt"; then
    echo "FAIL: standard error lacks: $line"
    status=1
  fi
done
if [ "$status" -ne 0 ]; then
  echo "-- standard error:"
  cat "$dir/stderr-lines.txt"
fi
echo "windows step: build $((built - start)) s, run $(($(date +%s) - built)) s"
exit "$status"
