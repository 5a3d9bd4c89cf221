#!/usr/bin/env bash
# Builds everything and runs every test; then repeats the tests of windows under a Japanese
# desktop's locale (each program whole, its cases in a random order), runs those of what a window
# manager shows under Xvfb and openbox, the threaded tests under the thread sanitizer and the
# engine, coder, stream and audio tests under the address and undefined-behaviour sanitizers,
# and runs the fuzzers for a bounded time. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

export QT_QPA_PLATFORM=offscreen
# The locale of the runs, whatever the caller's (no LC_ variable overrides LANG); the windows'
# run below changes only LANG.
while read -r name; do unset "$name"; done < <(compgen -e | grep '^LC_' || true)
unset LANGUAGE
export LANG=C.UTF-8
jobs=$(nproc)

bash scripts/build.sh default
ctest --preset default -LE '^any_order$' -j "$jobs" --timeout 900

# The windows as a Japanese desktop shows them: there the desktop's font configuration names
# the faces in Japanese and the programs start in Japanese. Here each program of windows runs
# whole (label "any_order"; the run above gave each case a process of its own), its cases
# shuffled, in two orders one after the other: a case that depends on the cases before it
# fails here rather than on a user's machine. The few cases that need a process of their own
# (one without an application made) run apart in the same label. The seed gives the same orders again:
#   GTEST_RANDOM_SEED=<seed> LANG=ja_JP.UTF-8 ctest --preset default -L '^any_order$'
seed=$((RANDOM % 99999 + 1))
echo "test.sh: the programs of windows run in a random order, seed $seed (GTEST_RANDOM_SEED)"
GTEST_RANDOM_SEED=$seed LANG=ja_JP.UTF-8 ctest --preset default -L '^any_order$' -j "$jobs" --timeout 900

# What only a real window manager shows of the windows (label "desktop": their frames, title
# bars and places on the screen), under Xvfb and openbox, in English and in Japanese.
bash scripts/desktop.sh

# The thread sanitizer run builds and runs only what is labelled "threads".
bash scripts/build.sh tsan thread_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --preset tsan -L threads -j "$jobs" --timeout 900

# The address and undefined-behaviour sanitizer run builds and runs only what is labelled
# "asan" (tests/CMakeLists.txt), less the longest whole-pass streams (two-pass jobs over
# hundreds of pictures, a minute and more each under the sanitizers on two processors), whose
# code the shorter streams of the same programs run there too (the two-pass digests among them).
bash scripts/build.sh asan asan_tests
ASAN_OPTIONS="halt_on_error=1 detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
  ctest --preset asan -L asan -E "TwoPassStreams|StarvedStreams.*second_i" -j "$jobs" --timeout 900

# The parsers of outside files under libFuzzer, for a bounded time, over their corpus.
bash scripts/fuzz.sh 60
