#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine, from Debian's packages.
# Safe to run again: every step checks first. Needs root (or sudo).
set -euo pipefail

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

host_pkgs=(cmake ninja-build g++ make pkg-config zlib1g-dev googletest libgtest-dev libgmock-dev
           libbenchmark-dev clang libclang-rt-14-dev zip unzip python3 file xxd
           osslsigncode openssl libssl-dev libdeflate-dev 7zip libarchive-tools
           # Java's ZipOutputStream writes the tests' archives of 65,535 and more entries.
           openjdk-17-jdk-headless)
win_pkgs=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
          wine wine64 qemu-user xvfb xauth imagemagick
          # Wine's own fonts (Tahoma behind "MS Shell Dlg 2"), so that the dialogs are measured
          # in the fonts they are made for; glyphs for Hebrew and Arabic (DejaVu) and for
          # Chinese, Japanese and Korean (WenQuanYi Micro Hei), which Wine's fonts lack.
          fonts-wine fonts-dejavu-core fonts-wqy-microhei)
i386_pkgs=(wine32:i386 wine32-preloader:i386)

missing=()
for p in "${host_pkgs[@]}" "${win_pkgs[@]}" "${i386_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# 32-bit Linux executables (Wine's 32-bit loader) run through qemu's user-mode emulator.
if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
  $SUDO mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || true
fi
if [ -e /proc/sys/fs/binfmt_misc/register ] && [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
  echo ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
    | $SUDO tee /proc/sys/fs/binfmt_misc/register >/dev/null || true
fi
echo "setup: all packages present"
