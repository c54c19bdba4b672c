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
  python3 python3-psd-tools python3-numpy python3-pil
  imagemagick libmagickcore-6.q16-6-extra
  libimgui-dev libstb-dev libglfw3-dev libvulkan-dev glslang-tools mesa-vulkan-drivers
  vulkan-validationlayers libx11-dev libxdamage-dev libfontconfig-dev
  zenity xvfb xauth xdotool x11-utils fonts-inter fonts-jetbrains-mono fonts-dejavu-core
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
# npm comes with some Node.js builds; Debian's package otherwise.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Font Awesome 6 for the GUI's icons (Debian's package is 4.7): the solid and regular TTFs of
# the npm package, fetched once into a cache outside the sources; the build embeds them.
# npm pack only downloads (no scripts run); the tarball is checked against a pinned hash.
fa_version="6.7.2"
fa_sha512="2543ad8055ba93dbb863ec5e21a1222ebdfe723a143e202e2d7a3228e25289ae83bb36fba6af80efa3fd65d3c3a00a311dd1f3aba804f7f8ca0465e5653f056c"
cache_dir="${PELLORA_CACHE_DIR:-/var/cache/pellora}"
fa_dir="$cache_dir/fontawesome-free-$fa_version"
if [ -f "$fa_dir/webfonts/fa-solid-900.ttf" ] && [ -f "$fa_dir/webfonts/fa-regular-400.ttf" ]; then
  echo "install-deps: Font Awesome $fa_version present"
else
  echo "install-deps: fetching Font Awesome $fa_version"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent --ignore-scripts "@fortawesome/fontawesome-free@$fa_version" >/dev/null)
  tarball="$work/fortawesome-fontawesome-free-$fa_version.tgz"
  actual="$(sha512sum "$tarball" | cut -d" " -f1)"
  if [ "$actual" != "$fa_sha512" ]; then
    echo "install-deps: Font Awesome tarball does not match its pinned hash" >&2
    exit 1
  fi
  mkdir -p "$work/out/webfonts"
  tar -xzf "$tarball" -C "$work" package/webfonts/fa-solid-900.ttf package/webfonts/fa-regular-400.ttf package/LICENSE.txt
  cp "$work/package/webfonts/fa-solid-900.ttf" "$work/package/webfonts/fa-regular-400.ttf" "$work/out/webfonts/"
  cp "$work/package/LICENSE.txt" "$work/out/"
  $SUDO mkdir -p "$cache_dir"
  $SUDO rm -rf "$fa_dir.tmp"
  $SUDO cp -r "$work/out" "$fa_dir.tmp"
  $SUDO chmod -R a+rX "$fa_dir.tmp"
  $SUDO mv -T "$fa_dir.tmp" "$fa_dir"
fi
