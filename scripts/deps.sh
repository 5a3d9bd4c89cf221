#!/usr/bin/env bash
# Installs, on Debian 12, exactly the packages the build and the tests need; skips what is
# present, so a second run does nothing.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
  qt6-base-dev qt6-svg-dev libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libmspack-dev gcab
  # the entries setup writes checked as desktops read them (the menu through python3-xdg's
  # parser); the user's guides read as text
  desktop-file-utils python3-xdg poppler-utils
  # the dialogs' face in the windows' screenshots
  fonts-dejavu-extra
  # the Japanese dialogs' face in the setup windows' screenshots
  fonts-ipafont-gothic
  # Qt's own texts (file and folder choosers, edit menus) in Japanese
  qt6-translations-l10n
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

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
