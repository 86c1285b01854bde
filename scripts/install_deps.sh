#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Kelto needs.
# Used by run.sh and test.sh; installs only what is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  clang-14 libclang-rt-14-dev lld
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-tools-dev qt6-tools-dev-tools
  qt6-l10n-tools libqt6svg6 libgl-dev
  # libraries
  libasio-dev libprotobuf-dev libprotoc-dev protobuf-compiler
  libssl-dev libsqlite3-dev libcurl4-openssl-dev
  libvpx-dev libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  libx264-dev libx265-dev libyuv-dev libzstd-dev libopus-dev
  libx11-dev libxext-dev libxtst-dev libxdamage-dev libxfixes-dev libxrandr-dev libxss-dev
  libx11-xcb-dev libxcb-shm0-dev libxcb1-dev
  libpulse-dev
  # the emoji that the windows' texts use as pictures; a face with a slashed zero for passwords
  fonts-noto-color-emoji fonts-inconsolata
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils pulseaudio ffmpeg procps
  # a window manager, so that the tests of where windows open see frames and placement
  openbox
  # desktop scene benchmark and its VNC baseline
  x11vnc xdotool xterm feh x11-xserver-utils python3-numpy python3-pil
  tigervnc-scraping-server
  # the scp and sftp baselines of the file-transfer benchmark (a private sshd on 127.0.0.1)
  openssh-server openssh-client
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
