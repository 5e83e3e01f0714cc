#!/usr/bin/env bash
# Installs what building and rendering need (not the test tools), builds the
# libraries and tqrender (JOBS compilers at once, default one per core), and
# renders every scene in examples/ into out/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh render
bash scripts/build.sh build -DTQ_BUILD_TESTS=OFF -DTQ_BUILD_BENCH=OFF
mkdir -p out
for scene in examples/*.json; do
  echo "rendering $scene"
  build/host/tqrender "$scene" -o out
done
echo "images are in $root/out/"
