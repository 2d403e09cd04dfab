#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config libgcc-12-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libimgui-dev libfreetype-dev libgl-dev libepoxy-dev libx11-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libsecret-1-dev libglib2.0-dev libarchive-dev liblzma-dev libicu-dev libasound2-dev libstb-dev
  fonts-manrope fonts-noto-cjk fonts-symbola dpkg-dev
  openbox xdotool x11-utils xclip
  ffmpeg zenity xdg-utils libnotify-bin
  xvfb xauth dbus dbus-x11 gnome-keyring libgl1-mesa-dri alsa-utils
  python3 xz-utils curl openssl strace
  exfatprogs exfat-fuse
)

# whisper.cpp for the embedded speech engine, only where the system packages it (newer Debian
# and Ubuntu releases; Debian 12 does not, and then nothing changes).
whisper_candidate=$(apt-cache policy libwhisper-dev 2>/dev/null | sed -n 's/^ *Candidate: //p' || true)
if [ -n "$whisper_candidate" ] && [ "$whisper_candidate" != "(none)" ]; then
  PACKAGES+=(libwhisper-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
install_missing() {
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    SUDO=()
  elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null || [ -t 0 ] && command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo)
  else
    echo "setup: these Debian packages are missing: ${missing[*]}" >&2
    echo "setup: run this script as root, or install sudo, to install them" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -q
  "${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}
install_missing

# Dear ImGui from Debian's own source package, for the build with 32-bit characters (the binary
# libimgui-dev holds 16-bit ones). Without it CMake falls back to the binary package.
bash "$(dirname "$0")/fetch_imgui.sh" || echo "setup: the ImGui source package could not be fetched; the build uses the binary libimgui-dev" >&2

# whisper.cpp for the embedded speech engine, built once into the cache folder
# (scripts/fetch_whisper.sh). Where it cannot be had, that script says why in one line and the
# build leaves the engine out.
bash "$(dirname "$0")/fetch_whisper.sh" || true
