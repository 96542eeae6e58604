#!/usr/bin/env bash
# Installs what the kit needs to build and test on Debian 12, and nothing
# when it is all there. Needs root (or sudo) only when something is missing.
#
# --cross also installs what the cross builds need (cmake/toolchains/):
# Debian's cross compilers for aarch64, armhf and i686, qemu-user-static,
# dpkg-dev and GoogleTest's sources, and adds deb-src lines to apt's sources
# for scripts/deps.sh.
set -euo pipefail

cross=0
for arg in "$@"; do
  case $arg in
    --cross) cross=1 ;;
    *)
      echo "usage: $0 [--cross]" >&2
      exit 2
      ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config binutils
  zlib1g-dev libzip-dev libgcrypt20-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-tidy clang-format
  openjdk-17-jdk-headless junit4 apksigner proguard-cli
  python3 openssl libssl-dev
  libcli11-dev nlohmann-json3-dev
  libmicrohttpd-dev wrk python3-yaml curl
  groff-base
)
cross_packages=(
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu
  qemu-user-static dpkg-dev googletest
)

installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" == "install ok installed" ]]
}

# The 32-bit C headers for the ILP32 layout checks of the public headers:
# gcc-multilib, or the i686 cross compiler, which Debian will not install
# beside it (gcc-multilib conflicts with every cross gcc).
if [[ $cross -eq 1 ]]; then
  packages+=("${cross_packages[@]}")
elif [[ $(dpkg --print-architecture) == amd64 ]] && ! installed g++-i686-linux-gnu; then
  packages+=(gcc-multilib)
fi

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

# Debian's source packages, for the dependencies the self-contained builds
# make from source: a deb-src twin of every deb entry of Debian's own file.
update=0
if [[ $cross -eq 1 ]] &&
  ! grep -rqsE '^(Types:.*\bdeb-src\b|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  debian=/etc/apt/sources.list.d/debian.sources
  if [[ ! -f $debian ]]; then
    echo "no deb-src lines in apt's sources and no $debian to make them from" >&2
    exit 1
  fi
  echo "adding deb-src entries: /etc/apt/sources.list.d/vraxeg-deb-src.sources"
  sed -n 's/^Types: deb$/Types: deb-src/; /^#/!p' "$debian" |
    $sudo tee /etc/apt/sources.list.d/vraxeg-deb-src.sources >/dev/null
  update=1
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 && $update -eq 0 ]] && exit 0

$sudo apt-get update -qq
[[ ${#missing[@]} -eq 0 ]] && exit 0
echo "installing: ${missing[*]}"
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
