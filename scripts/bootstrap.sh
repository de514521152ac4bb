#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Does nothing when all are present.
# --fuzz adds clang and its libFuzzer runtime (make fuzz); --bench adds gnuplot,
# which draws the performance report's chart (make bench).
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  # The checks of the house: clang's thread-safety analysis (make
  # thread-safety, a script in python3) and clang-format (make format-check).
  clang clang-format python3
  zlib1g-dev libdeflate-dev libpugixml-dev libzip-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # Command lines of the driver and the tools (headers only, every architecture).
  libcli11-dev
  tzdata locales
  libssl-dev libcurl4-openssl-dev libcpp-httplib-dev libhowardhinnant-date-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libfreetype-dev fonts-dejavu-core
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  # The camera plug-in's live view and forms and the configuration control's
  # forms (Qt 6 Widgets, tested offscreen); the RTSP test source; the
  # screenshots of both, taken under Xvfb.
  qt6-base-dev xvfb xauth
  libgstrtspserver-1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
  gstreamer1.0-tools gstreamer1.0-x libcli11-dev
  # The camera plug-in's 32-bit trees: Linux i386 (multiarch, run natively or
  # through qemu-i386) and Windows i686 (MinGW-w64).
  gcc-multilib g++-multilib qemu-user g++-mingw-w64-i686
  libcurl4-openssl-dev:i386 libpugixml-dev:i386 libssl-dev:i386 zlib1g-dev:i386 libzip-dev:i386
  libgtest-dev:i386 libgmock-dev:i386
  libavformat-dev:i386 libavcodec-dev:i386 libswscale-dev:i386 libavutil-dev:i386 qt6-base-dev:i386
  libx11-dev:i386
)
for arg in "$@"; do
  case "$arg" in
    --fuzz) PACKAGES+=(clang libclang-rt-14-dev) ;;
    --bench) PACKAGES+=(gnuplot-nox) ;;
    *) echo "bootstrap: unknown option $arg" >&2; exit 2 ;;
  esac
done
# Locales the tests switch to (a test skips with its reason when one is missing).
LOCALES=(pl_PL.UTF-8)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi

# The :i386 packages need the architecture; they are installed together with
# the rest, before anything is built, since they may upgrade amd64 libraries.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "bootstrap: adding the i386 architecture"
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# "pl_PL.UTF-8" is listed by locale -a as "pl_PL.utf8".
generate=0
for l in "${LOCALES[@]}"; do
  short="${l%%.*}.$(echo "${l#*.}" | tr -d '-' | tr '[:upper:]' '[:lower:]')"
  if locale -a 2>/dev/null | grep -qx "$short"; then continue; fi
  generate=1
  if grep -q "^# *$l UTF-8" /etc/locale.gen 2>/dev/null; then
    $SUDO sed -i "s/^# *\($l UTF-8\)/\1/" /etc/locale.gen
  elif ! grep -q "^$l UTF-8" /etc/locale.gen 2>/dev/null; then
    echo "$l UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
done
if [ "$generate" -eq 1 ]; then
  echo "bootstrap: generating locales ${LOCALES[*]}"
  $SUDO locale-gen >/dev/null
fi

# Wine runs the Windows tree's tests, but only where the kernel runs 32-bit
# programs (under qemu-i386 it is far too slow to be of use).
if ! command -v wine >/dev/null; then
  probe_dir=$(mktemp -d)
  echo 'int main(void) { return 0; }' > "$probe_dir/probe.c"
  if gcc -m32 "$probe_dir/probe.c" -o "$probe_dir/probe" 2>/dev/null && "$probe_dir/probe" 2>/dev/null; then
    echo "bootstrap: installing wine (this kernel runs 32-bit programs)"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get install -y -qq --no-install-recommends wine wine32:i386
  fi
  rm -rf "$probe_dir"
fi
