#!/usr/bin/env bash
# Installs what the kit needs to build and test on Debian 12, and nothing
# when it is all there. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config binutils
  zlib1g-dev libzip-dev libgcrypt20-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-tidy clang-format
  openjdk-17-jdk-headless junit4 apksigner
  python3 openssl libssl-dev
  libcli11-dev nlohmann-json3-dev
  libmicrohttpd-dev wrk python3-yaml
)
# The 32-bit C headers, for the ILP32 layout checks of the public headers.
if [[ $(dpkg --print-architecture) == amd64 ]]; then packages+=(gcc-multilib); fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
