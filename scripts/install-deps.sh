#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Norvane needs.
# Safe to run again: packages already present are skipped quickly.
set -euo pipefail

PACKAGES=(
  # build
  g++ cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libpulse-dev
  libqt6svg6 qt6-qpa-plugins libgl-dev
  libfreeimage-dev libbenchmark-dev libtiff-dev libuchardet-dev libseccomp-dev libicu-dev
  # the loudness reference the tests compare with (linked into the test only)
  libebur128-dev
  # running without a desktop
  xvfb xdotool x11-utils imagemagick xdg-utils openbox
  fonts-dejavu-core fonts-liberation2 adwaita-icon-theme
  # real printer and sound server for tests
  cups cups-client cups-bsd printer-driver-cups-pdf poppler-utils
  pulseaudio pulseaudio-utils sox libjpeg-turbo-progs
  # locales for encoding tests
  locales python3 uchardet
  # the Debian package and its checks; the accessibility bus the package test reads
  dpkg-dev file lintian devscripts desktop-file-utils appstream man-db librsvg2-bin
  dbus-daemon at-spi2-core gir1.2-atspi-2.0 python3-gi
  # the FUSE file system that tests stop and fail at will (tests/fuse/stallfs.py)
  fuse3 python3-fusepy
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "All build and test packages are installed."
fi
