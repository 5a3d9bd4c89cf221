#!/usr/bin/env bash
# Runs the tests of what only a real window manager shows (label "desktop": frames, title bars,
# places on the screen) under Xvfb and openbox, once for each locale given (default: English
# and Japanese), each on a display of its own with the window manager started in that locale:
# scripts/desktop.sh [LANG...]. The display has a screen of 1280 x 1024 and a small one of
# 1024 x 768 (screen 1, which the tests that ask for it by TAM_DESKTOP_SCREEN use), each with
# its window manager. Expects the default build. Stops the servers it started, also
# when a test fails or the script is interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."
locales=("$@")
[ ${#locales[@]} -gt 0 ] || locales=(C.UTF-8 ja_JP.UTF-8)

# How long the servers may take to come up on a loaded machine; they are waited for, not timed.
patience=60

run_in() (
  lang=$1
  work=$(mktemp -d)
  server='' managers=()
  stop() {
    for manager in "${managers[@]}"; do kill "$manager" 2>/dev/null || true; done
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
  }
  trap stop EXIT
  trap 'exit 130' INT TERM

  # Xvfb picks a free display and writes its number once it accepts clients.
  mkfifo "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -screen 1 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  server=$!
  if ! read -r -t "$patience" number <"$work/display"; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  display=":$number"

  # Each screen's window manager is up once it has named itself on the screen's root window.
  for screen in 0 1; do
    LANG=$lang DISPLAY=$display.$screen openbox --sm-disable >"$work/openbox.$screen.log" 2>&1 &
    managers+=($!)
    waited=0
    until xprop -display "$display.$screen" -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
      if ! kill -0 "${managers[-1]}" 2>/dev/null || [ "$waited" -ge $((patience * 10)) ]; then
        echo "openbox did not start on $display.$screen:" >&2
        cat "$work/openbox.$screen.log" >&2
        exit 1
      fi
      sleep 0.1
      waited=$((waited + 1))
    done
  done

  echo "Tests of the desktop in $lang on $display"
  # One at a time: the tests read the screen, where another test's window would be in the way.
  LANG=$lang TAM_DESKTOP_DISPLAY=$display ctest --preset default -L desktop -j 1 --timeout 300
)

for lang in "${locales[@]}"; do
  run_in "$lang"
done
