#!/bin/sh
# Installs the Debian packages the build, the tests and the test peers need.
# Quiet when everything is already there; needs root (or sudo) otherwise.
set -e
packages="cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcjson-dev gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  dosfstools exfatprogs mtools fdisk tar gkermit ckermit dfu-util libspng-dev libqrencode-dev
  libcli11-dev sigrok-cli srecord zbar-tools xfonts-base pcf2bdf python3 python3-pil
  python3-freetype pkg-config nettle-dev"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
