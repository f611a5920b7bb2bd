#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Vantorel needs.
# Idempotent: does nothing when all packages are already installed.
#
#   scripts/install-deps.sh        what the build, the tests and the client need
#   scripts/install-deps.sh fuzz   and clang with libFuzzer for scripts/fuzz.sh
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # tests and benchmarks (the network tests' peer is a Python script)
  libgtest-dev libgmock-dev libbenchmark-dev python3
  # the stacks of a hung test's threads, printed by the test watchdog
  gdb
  # the memory checker of the test of what the exit handlers destroy
  valgrind
  # reference HTML parser and XPath queries the HTML benchmarks compare against
  libxml2-dev
  # reference animated-PNG assembler and disassembler for the decoder tests
  apngasm apngdis
  # scripting and markup
  libluajit-5.1-dev
  # resources
  libphysfs-dev libinih-dev zlib1g-dev liblzma-dev libarchive-dev libzstd-dev liblz4-dev
  # rendering and window
  libsdl2-dev libx11-dev libxfixes-dev libglew-dev libgl-dev libfreetype-dev libpng-dev libqrcodegencpp-dev
  # sound
  libopenal-dev libvorbis-dev libogg-dev
  # network and data
  libssl-dev libasio-dev libcpp-httplib-dev libbrotli-dev libboost1.81-dev
  libprotobuf-dev protobuf-compiler libabsl-dev nlohmann-json3-dev
  # core utilities
  libfmt-dev libspdlog-dev libutfcpp-dev uuid-dev libpcre2-dev
  # the demo game server and the demo asset generator
  python3
  # headless display for the client and the GL tests
  xvfb xauth x11-utils xdotool libgl1-mesa-dri libglx-mesa0 mesa-utils fonts-dejavu-core fonts-dejavu-extra
)

if [ "${1:-}" = fuzz ]; then
  PACKAGES+=(clang libclang-rt-dev)
fi

# One query for every package: a package that is not installed is missing.
declare -A status=()
while read -r pkg state; do
  status["${pkg%%:*}"]="$state"
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for pkg in "${PACKAGES[@]}"; do
  case "${status[$pkg]:-}" in
    ii*) ;;
    *) missing+=("$pkg") ;;
  esac
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
