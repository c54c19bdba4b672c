#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the sample and the benchmarks need.
# Idempotent: apt-get update runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libtbb-dev nlohmann-json3-dev
  libopenimageio-dev openimageio-tools libimath-dev libopenexr-dev
  libopencolorio-dev opencolorio-tools
  libdeflate-dev libblosc-dev liblcms2-dev
  python3 python3-psd-tools python3-numpy
  imagemagick libmagickcore-6.q16-6-extra
  libimgui-dev libstb-dev libglfw3-dev libvulkan-dev glslang-tools mesa-vulkan-drivers
  vulkan-validationlayers libx11-dev
  zenity xvfb xauth xdotool x11-utils fonts-inter fonts-jetbrains-mono
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
