#!/usr/bin/env bash
# Builds what the tests need and runs every test: each test program whole with its cases in a
# random order under LANG=C.UTF-8; the programs whose texts a user reads again under a Japanese
# desktop's locale; those of what a window manager shows under Xvfb and openbox; the threaded
# tests under the thread sanitizer; the engine, coder, stream and audio tests under the address
# and undefined-behaviour sanitizers; and the fuzzers for a bounded time. Each stage says how
# long it took. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
script_start=$SECONDS
# stage NAME COMMAND...: runs one stage and says its time.
stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  local took=$((SECONDS - start))
  printf 'test.sh: %s took %d min %02d s\n' "$name" $((took / 60)) $((took % 60))
}

stage "packages" bash scripts/deps.sh

export QT_QPA_PLATFORM=offscreen
# The locale of the runs, whatever the caller's (no LC_ variable overrides LANG); the Japanese
# run below changes only LANG.
while read -r name; do unset "$name"; done < <(compgen -e | grep '^LC_' || true)
unset LANGUAGE
export LANG=C.UTF-8
jobs=$(nproc)

# Every program runs its cases in a random order (tests/CMakeLists.txt); one seed serves the
# whole script, so that a failure found here comes again with it:
#   GTEST_RANDOM_SEED=<seed> ctest --preset default -R <program>
export GTEST_RANDOM_SEED=${GTEST_RANDOM_SEED:-$((RANDOM % 99999 + 1))}
echo "test.sh: the test programs run their cases in a random order, seed $GTEST_RANDOM_SEED (GTEST_RANDOM_SEED)"

# The build of the product and of the tests, not of the benchmarks.
stage "build" bash scripts/build.sh default
stage "tests" ctest --preset default -LE '^desktop$' -j "$jobs" --timeout 900

# The programs of windows, and the others whose texts a user reads, as a Japanese desktop shows
# them: there the desktop's font configuration names the faces in Japanese and the programs
# start in Japanese.
stage "tests in Japanese" env LANG=ja_JP.UTF-8 ctest --preset default -L '^(windows|texts)$' -j "$jobs" --timeout 900

# What only a real window manager shows of the windows (label "desktop": their frames, title
# bars and places on the screen), under Xvfb and openbox, in English and in Japanese.
stage "desktop" bash scripts/desktop.sh

# The thread sanitizer run builds and runs only what is labelled "threads".
stage "thread sanitizer build" bash scripts/build.sh tsan thread_tests
stage "thread sanitizer tests" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --preset tsan -L '^threads$' -j "$jobs" --timeout 900

# The address and undefined-behaviour sanitizer run builds and runs only what is labelled
# "asan" (tests/CMakeLists.txt), less the longest whole-pass streams (SANITIZED_SKIP).
stage "address sanitizer build" bash scripts/build.sh asan asan_tests
stage "address sanitizer tests" env ASAN_OPTIONS="halt_on_error=1 detect_leaks=1" \
  UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" ctest --preset asan -L '^asan$' -j "$jobs" --timeout 900

# The parsers of outside files under libFuzzer, for a bounded time, over their corpus.
stage "fuzzers" bash scripts/fuzz.sh 60

took=$((SECONDS - script_start))
printf 'test.sh: all stages took %d min %02d s\n' $((took / 60)) $((took % 60))
