#!/usr/bin/env bash
# install-deps.sh [render|test]: installs the Debian packages the project
# needs, only those that are missing.
#   render  what building the libraries and tqrender and rendering need
#   test    that, and what the tests need: GoogleTest, Google Benchmark,
#           mingw-w64 and wine (the Windows step), clang (the fuzz targets)
# Without an argument: test, everything.
set -euo pipefail

render=(
  cmake make g++ binutils
  libboost-dev libboost-regex-dev
  libopenimageio-dev libopenexr-dev libtiff-dev libpng-dev zlib1g-dev
  nlohmann-json3-dev
)
testing=(
  libgtest-dev
  libbenchmark-dev
  g++-mingw-w64-x86-64-posix wine64
  clang-14 libclang-rt-14-dev
)

case "${1:-test}" in
  render) packages=("${render[@]}") ;;
  test) packages=("${render[@]}" "${testing[@]}") ;;
  *) echo "usage: install-deps.sh [render|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
