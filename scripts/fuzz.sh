#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (preset "fuzz", into build-fuzz/) and runs them over
# their corpus kept in the repository, sharing a bounded time: scripts/fuzz.sh [seconds in all]
# New inputs the fuzzer finds go to a scratch folder, so the repository's corpus is only
# read; a crashing input is kept in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-60}
targets=(avi_fuzz vinfo_fuzz registry_fuzz help_fuzz cab_fuzz settings_fuzz dv_fuzz audio_file_fuzz svcd_phase2_fuzz mov_fuzz csv_fuzz ecl_fuzz)
seconds=$(( total / ${#targets[@]} ))
(( seconds > 0 )) || seconds=1

bash scripts/build.sh fuzz "${targets[@]}"

mkdir -p build-fuzz/artifacts
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Large inputs that the 4 KB a fuzzer starts from would never grow to, made here rather than
# kept in the repository: a settings store with one key nested 200,000 levels deep and one with
# 40,000 values in a key, and a control list of 20,000 items (at the half megabyte an item once
# held, far beyond the fuzzer's memory limit).
mkdir -p "$scratch/registry_fuzz" "$scratch/ecl_fuzz"
{
  printf 'tamvista registry 1\n[Software\\Orvell\\Tamvista]\n"lang" sz "en%%00"\n[k'
  seq 199999 | sed 's/.*/\\k/' | tr -d '\n'
  printf ']\n"after" dword 1\n'
} >"$scratch/registry_fuzz/deep_key"
{
  printf 'tamvista registry 1\n[many]\n'
  seq 0 39999 | awk '{ printf "\"v%d\" dword %d\n", $1, $1 }'
} >"$scratch/registry_fuzz/many_values"
{
  printf '; Tamvista -- Encoder Control List\n\n'
  seq 20000 | sed 's/.*/[item]/'
} >"$scratch/ecl_fuzz/many_items"

# What fails the stage is a crash, a leak, memory beyond the limit, or an input that hangs. An
# input's time alone is no fault: under the sanitizers on a loaded two-core machine one that
# takes a fast machine a second may take twenty (a movie's sample tables inside libavformat), so
# only an input that runs for two minutes counts as hanging.
per_input_timeout=120

# run <target binary under build-fuzz/> <corpus folder> [further libFuzzer options]
run() {
  local binary=build-fuzz/$1 corpus=$2
  shift 2
  local target
  target=$(basename "$binary")
  local log=build-fuzz/$target.log
  mkdir -p "$scratch/$target"
  echo "fuzzing $target for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -timeout="$per_input_timeout" -rss_limit_mb=2048 "$@" \
      -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ "$scratch/$target" "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$target: the fuzzer found a failure (input in build-fuzz/artifacts/)" >&2
    return 1
  fi
  grep -E '^stat::number_of_executed_units' "$log" || true
}

status=0
run tests/avi/avi_fuzz tests/avi/fuzz_corpus || status=1
run tests/ratecontrol/vinfo_fuzz tests/ratecontrol/fuzz_corpus || status=1
run tests/platform/registry_fuzz tests/platform/registry_corpus -max_len=1048576 || status=1
run tests/platform/help_fuzz tests/platform/help_corpus || status=1
run tests/setup/cab_fuzz tests/setup/fuzz_corpus || status=1
run tests/premiere/settings_fuzz tests/premiere/fuzz_corpus || status=1
run tests/dv/dv_fuzz tests/dv/fuzz_corpus || status=1
run tests/audioin/audio_file_fuzz tests/audioin/fuzz_corpus || status=1
run tests/mux/svcd_phase2_fuzz tests/mux/fuzz_corpus || status=1
run tests/mov/mov_fuzz tests/mov/fuzz_corpus || status=1
run tests/app/csv_fuzz tests/app/csv_corpus || status=1
run tests/app/ecl_fuzz tests/app/ecl_corpus -max_len=1048576 || status=1
exit $status
