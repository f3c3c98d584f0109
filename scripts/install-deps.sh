#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests and a local run need.
# Safe to run again: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ccache pkg-config git
  libboost-dev libboost-system-dev libboost-thread-dev
  libmariadb-dev mariadb-server mariadb-client
  libhiredis-dev redis-server redis-sentinel redis-tools
  nlohmann-json3-dev libtomlplusplus-dev libyaml-cpp-dev
  libssl-dev openssl libcurl4-openssl-dev curl libpugixml-dev libre2-dev
  libhowardhinnant-date-dev tzdata libphonenumber-dev libprotobuf-dev libicu-dev
  uuid-dev libsodium-dev libjemalloc-dev libgtest-dev libgmock-dev googletest
  python3 python3-jwt python3-cryptography wrk
  clang-16 libclang-rt-16-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
