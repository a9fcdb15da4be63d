#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Safe to run again: apt-get only installs what is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build clang-14 libclang-rt-14-dev clang-tidy-14 clang-format-14
  libgtest-dev libgmock-dev libbenchmark-dev libre2-dev pkg-config
  qt6-base-dev qt6-base-dev-tools xvfb xauth fonts-urw-base35 imagemagick twm x11-utils
  python3
  dante-server microsocks tinyproxy squid openssh-server openssh-client
  dpkg-dev lintian
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
