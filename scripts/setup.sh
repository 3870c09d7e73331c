#!/usr/bin/env bash
# Installs every Debian 12 package Ryvo needs to build, run and test.
# Idempotent: when everything is already installed it prints nothing and exits 0.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build lld pkg-config ca-certificates
  qt6-base-dev qt6-declarative-dev libqt6sql6-sqlite
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtqml-models
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-shapes
  qml6-module-qt5compat-graphicaleffects qml6-module-qttest
  libgl-dev libgl1-mesa-dri fonts-dejavu-core fonts-dejavu-extra fonts-font-awesome fonts-noto-color-emoji xvfb xauth
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libvorbis-dev ffmpeg sox libsox-fmt-all
  libtag1-dev librubberband-dev libfftw3-dev
  portaudio19-dev libasound2-plugins pulseaudio pulseaudio-utils
  dbus avahi-daemon avahi-utils libavahi-client-dev
  libsqlite3-dev sqlite3 googletest libgtest-dev libgmock-dev libbenchmark-dev
  imagemagick espeak-ng
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  can_sudo=0
  if command -v sudo >/dev/null 2>&1; then
    # Without a password prompt first; then let sudo ask for one where a terminal is there.
    if sudo -n true 2>/dev/null || sudo -v; then can_sudo=1; fi
  fi
  if [ "$can_sudo" -ne 1 ]; then
    echo "Ryvo needs these Debian packages, and installing them needs root:" >&2
    echo "  ${missing[*]}" >&2
    echo "Run this script as root, or ask an administrator to run:" >&2
    echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
