#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Does nothing when all are present.
# --fuzz adds clang and its libFuzzer runtime (make fuzz).
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libpugixml-dev libzip-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  tzdata locales
  libssl-dev libcurl4-openssl-dev libcpp-httplib-dev libhowardhinnant-date-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libfreetype-dev fonts-dejavu-core
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
)
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "bootstrap: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
