#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Safe to run more than once: apt-get skips what is already installed.
# libc6-dbg names the C library's own functions in a sanitizer's report, which
# the ThreadSanitizer suppressions (testsupport/tsan_suppressions.cpp) match.
set -euo pipefail

packages=(
  build-essential binutils cmake ninja-build pkg-config git
  clang libclang-rt-14-dev lld
  libboost-dev libboost-system-dev libboost-thread-dev libboost-filesystem-dev
  libboost-date-time-dev
  liblog4cplus-dev nlohmann-json3-dev
  libzip-dev libminizip-dev zlib1g-dev libbz2-dev
  libhidapi-dev libcurl4-openssl-dev libssl-dev libudev-dev libusb-1.0-0-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  umockdev libumockdev-dev
  libpulse-dev pulseaudio pulseaudio-utils
  dfu-util
  srecord
  unzip jq python3
  libc6-dbg
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
