#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are there.
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libx264-dev ffmpeg
  libx11-dev libxext-dev libxrandr-dev libxdamage-dev libxfixes-dev
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-damage0-dev libxcb-xfixes0-dev
  libasio-dev nlohmann-json3-dev libbrotli-dev libssl-dev
  libsecret-1-dev libnotify-dev libcurl4-openssl-dev libdbusmenu-glib-dev libxcb-keysyms1-dev
  gstreamer1.0-plugins-good gstreamer1.0-libav fonts-noto-color-emoji
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb x11-xserver-utils x11-utils xdotool webkit2gtk-driver
  dbus dbus-x11 gnome-keyring libglib2.0-bin trayer curl gstreamer1.0-plugins-base-apps
  clang-format clang-tidy-19 ccache
)

wanted=("${build_packages[@]}")
[[ "${1:-}" == "--with-tests" ]] && wanted+=("${test_packages[@]}")

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
# The page build needs Node.js with npm; a Node.js that brings its own npm is kept as it is.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
