#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  libjpeg62-turbo-dev libpng-dev libwebp-dev libtiff-dev libgif-dev libdeflate-dev liblcms2-dev
  libfreetype-dev libfontconfig-dev libbrotli-dev brotli libcurl4-openssl-dev
  libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth x11-utils fonts-dejavu-core
  fonts-noto-cjk fonts-arphic-ukai  # Chinese sans and serif (both in fonts-noto-cjk) and a kai face
  ffmpeg 7zip openssl libssl-dev nodejs chromium fonts-noto-color-emoji
  time  # GNU time: a test reads the driver's peak resident size
  clang libclang-rt-14-dev clang-format
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
