#!/usr/bin/env bash
# Installs what is missing, builds, and renders every scene in examples/ into out/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh build -DTQ_BUILD_TESTS=OFF -DTQ_BUILD_BENCH=OFF
mkdir -p out
for scene in examples/*.json; do
  echo "rendering $scene"
  build/host/tqrender "$scene" -o out
done
echo "images are in $root/out/"
