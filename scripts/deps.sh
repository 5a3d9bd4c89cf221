#!/usr/bin/env bash
# Installs, on Debian 12, exactly the packages the build and the tests need, and generates the
# Japanese locale the tests of windows run under; skips what is present, so a second run does
# nothing.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  # the linker of the test programs and tools (cmake/build_time.cmake)
  lld
  libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
  qt6-base-dev qt6-svg-dev libxcb1-dev libfontconfig-dev libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libmspack-dev gcab
  # the entries setup writes checked as desktops read them (the menu through python3-xdg's
  # parser); the user's guides read as text
  desktop-file-utils python3-xdg poppler-utils
  # the dialogs' face in the windows' screenshots
  fonts-dejavu-extra
  # the user's guides' faces: DejaVu Sans and DejaVu Sans Mono
  fonts-dejavu-core
  # the Japanese dialogs' face in the setup windows' screenshots, and the Japanese guides' IPA
  # P Gothic and IPA Gothic
  fonts-ipafont-gothic
  # Qt's own texts (file and folder choosers, edit menus) in Japanese
  qt6-translations-l10n
  # the Japanese locale of a Japanese desktop, under which the window tests run again
  locales
  # a real X server and window manager for what only a desktop shows of the windows (frames,
  # title bars; scripts/desktop.sh), xprop to see the window manager up, xdotool to drive the
  # programs there by hand
  xvfb openbox x11-utils xdotool
  # fuzzing and sanitizers
  clang libclang-rt-14-dev
  # decoders and consumers that prove the output
  ffmpeg mpeg2dec madplay mpg123 twolame vcdimager dvdauthor sox
  # benchmarks (peak memory through /usr/bin/time -v)
  time
  python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ja_JP.UTF-8 generated, as a Japanese desktop has it: without it the C library falls back
# to the C locale's ASCII, which Qt replaces by C.UTF-8 with a warning on every start.
if ! locale -a 2>/dev/null | grep -qx 'ja_JP\.utf8'; then
  echo "Generating the locale ja_JP.UTF-8"
  if grep -q '^# *ja_JP\.UTF-8 UTF-8' /etc/locale.gen; then
    "${sudo_cmd[@]}" sed -i 's/^# *\(ja_JP\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^ja_JP\.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'ja_JP.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo_cmd[@]}" locale-gen
fi
