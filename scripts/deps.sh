#!/usr/bin/env bash
# Installs the Debian packages Orvelle builds and tests with, when any is missing.
set -euo pipefail
packages=(qt6-base-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev cmake g++ make
          xvfb xauth openbox x11-utils python3 python3-mutagen python3-eyed3 ffmpeg lame id3v2 libtag1-dev strace
          exfat-fuse exfatprogs fusefat dosfstools btrfs-progs ntfs-3g)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
