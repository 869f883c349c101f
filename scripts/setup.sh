#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks, the fuzz targets
# (clang and its libFuzzer runtime, libclang-rt-dev) and the demo need.
# Idempotent: does nothing (and prints nothing) when everything is present.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libfftw3-dev libgtest-dev libgmock-dev
          libbenchmark-dev libarchive-dev zlib1g-dev gfortran tar gzip python3
          clang libclang-rt-dev clang-format)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq >/dev/null
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
