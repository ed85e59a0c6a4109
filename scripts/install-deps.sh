#!/usr/bin/env bash
# Installs everything the helper needs to build, test and run its demo on Debian 12.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev
  # core libraries
  nlohmann-json3-dev libutf8proc-dev libglib2.0-dev
  # X11 capture
  libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-composite0-dev libxcb-damage0-dev
  libxcb-xfixes0-dev libxcb-xinput-dev libxcb-res0-dev libxcb-xtest0-dev libxcb-record0-dev
  libxcb-util-dev libxcb-ewmh-dev libxcb-icccm4-dev libxau-dev libxkbcommon-dev libxkbcommon-x11-dev
  # the locales' compose tables (dead keys) that xkbcommon reads
  libx11-data
  # movies and pictures
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libx264-dev
  libpng-dev zlib1g-dev libturbojpeg0-dev libjpeg62-turbo-dev libyuv-dev libexif-dev
  # audio, camera, accessibility, speech
  libpulse-dev libv4l-dev libatspi2.0-dev libpocketsphinx-dev pocketsphinx-en-us
  # the transcription benchmarks' reference recogniser (pocketsphinx_continuous) and
  # a second family of voices beside flite's
  pocketsphinx espeak-ng
  # the headless desktop used by end-to-end tests, benchmarks and the demo
  xvfb openbox x11-utils x11-xserver-utils xinput xdotool dbus-x11 at-spi2-core
  pulseaudio pulseaudio-utils python3-gi python3-gi-cairo gir1.2-gtk-3.0 flite sox ffmpeg feh xterm tk
  util-linux procps hyperfine xauth x11-xkb-utils
  # the desktop's audio and camera server (PipeWire; plain PulseAudio above stays as the alternative)
  pipewire pipewire-pulse wireplumber libpipewire-0.3-dev libspa-0.2-dev
  # the record benchmark's picture analysis
  python3-numpy
  # the demo's terminal and contact-sheet lettering
  fonts-dejavu-core
  # the Debian package (CPack's dpkg-shlibdeps, which finds the ELF files with file) and the manual page's check
  dpkg-dev file man-db
  # Wayland capture (the ScreenCast portal's streams, wl_output/xdg_output) and the headless
  # Wayland desktop: GNOME's compositor, its portal backend, a native Wayland terminal
  libwayland-dev libwayland-bin wayland-protocols
  gnome-shell mutter xwayland xdg-desktop-portal xdg-desktop-portal-gnome foot
  # the Wayland record benchmark's peer: GStreamer's PipeWire source and x264 encoder
  gstreamer1.0-tools gstreamer1.0-pipewire gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-ugly
  # the wlroots test desktop (headless sway), its screenshot and recorder tools (the wlroots
  # benchmark's peer), its keyboard for tests (wtype: the virtual-keyboard protocol), and what
  # rebuilding xdg-desktop-portal-wlr from its Debian source needs
  sway grim wf-recorder xdg-desktop-portal-wlr wtype
  meson libinih-dev libgbm-dev libdrm-dev libsystemd-dev
)

# Debian's source packages (apt-get source): the wlroots desktop rebuilds its
# portal back end from them.
deb_src=/etc/apt/sources.list.d/vorn-deb-src.sources
need_update=false
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm bookworm-updates' \
    'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' | $SUDO tee "$deb_src" >/dev/null
  need_update=true
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  if $need_update; then ${SUDO:-} apt-get update -q; fi
  echo "install-deps: everything is installed"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
