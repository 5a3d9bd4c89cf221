#!/usr/bin/env bash
# bench/peer.sh: how fast the engine and the batch encoder are against ffmpeg on the same
# sources, in one run; measured, never asserted, and not part of the tests.
#
# Sources, made offline from ffmpeg's generators (bench/lib.sh): 270 pictures of 720 x 480 as
# Y4M, progressive at 23.976 and interlaced (top field first) at 29.97; and an AVI like a
# user's: 11 s of 720 x 528 at 29.97 as MPEG-4 video at 3 Mbit/s with 192 kbit/s AC-3 sound.
#
# Runs:
# - the engine through the test host (`--progressive` for the progressive source; one
#   worker and two) against `ffmpeg -c:v mpeg2video -b:v RATE -maxrate 9800k -bufsize 1835k
#   -g 15 -bf 2 -threads N` (N the engine's workers), at 2 and 6 Mbit/s;
# - `tamenc -batch movie.avi`, the default job (a program stream at 6 Mbit/s with 256 kbit/s
#   Layer II sound), against ffmpeg transcoding the same file to an MPEG-2 program stream
#   with the same rates, GOP and buffer and MPEG-1 Layer II sound (`-threads 2`).
# Every run is pinned to the same processors (TAM_BENCH_CPUS, a taskset list; default the
# first two this shell may use); each case runs TAM_BENCH_RUNS times (default 5) as pairs,
# ours then ffmpeg's, and counts the median of each side's whole-process wall time and the
# largest peak resident memory (/usr/bin/time's %M), with the median processor time (user and
# system) beside, which other work on the machine disturbs less. The table is printed as
# markdown: the ratio is ffmpeg's time over ours (1 or more: at least as fast as ffmpeg), of
# the two medians and, beside it, the median and range of each pair's own ratio.
#
# A figure from a busy machine is not a figure: the script prints the load average before
# and after, and says when it was above what the benchmark itself puts there.
# TAM_BUILD names the build folder (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

build=${TAM_BUILD:-build}
runs=${TAM_BENCH_RUNS:-5}
if [ -z "${TAM_BENCH_CPUS:-}" ]; then
  # The first two processors of this shell's affinity list.
  TAM_BENCH_CPUS=$(python3 -c 'import os; print(",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:2]))')
fi
cpus=$TAM_BENCH_CPUS
ncpus=$(taskset -c "$cpus" python3 -c 'import os; print(len(os.sched_getaffinity(0)))')

bench_build tamhost tamenc
tamhost=$(bench_tool tamhost)
tamenc=$(bench_tool tamenc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

frames=270
ffmpeg -nostdin -v error -y -f lavfi -i "$(bench_graph 720 480 24000/1001)" -frames:v $frames "$work/progressive.y4m"
# Interlaced: pictures at 59.94 woven into frames of two fields, top field first.
ffmpeg -nostdin -v error -y -f lavfi -i "$(bench_graph 720 480 60000/1001),tinterlace=mode=interleave_top,setfield=tff" \
  -frames:v $frames "$work/interlaced.y4m"
ffmpeg -nostdin -v error -y -f lavfi -i "$(bench_graph 720 528 30000/1001)" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000,aformat=channel_layouts=stereo" -t 11 \
  -c:v mpeg4 -vtag XVID -b:v 3000k -c:a ac3 -b:a 192k -shortest "$work/movie.avi"
# Read once so that every run finds its source in the page cache.
cat "$work"/*.y4m "$work/movie.avi" >/dev/null

# The batch encoder runs the default job: no settings, templates or instance of the user's.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.state
mkdir -p "$HOME"

# timed OUT COMMAND...: runs the command pinned, appends "microseconds peak-KB processor-seconds"
# to OUT.
timed() {
  local out=$1
  shift
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f "%M %U %S" -o "$work/mem" taskset -c "$cpus" "$@" >/dev/null 2>"$work/log" || {
    echo "failed: $*" >&2
    cat "$work/log" >&2
    exit 1
  }
  t1=$(date +%s%N)
  echo "$(((t1 - t0) / 1000)) $(tail -1 "$work/mem" | awk '{ print $1, $2 + $3 }')" >>"$out"
}

# median COLUMN FILE: the median of a column of a case's runs.
median() {
  awk -v c="$1" '{ print $c }' "$2" | sort -g | awk '{ v[NR] = $1 }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# summary FILE: "median-seconds peak-MB median-processor-seconds" of a case's runs.
summary() {
  local wall cpu
  wall=$(median 1 "$1")
  cpu=$(median 3 "$1")
  awk -v w="$wall" -v c="$cpu" '{ if ($2 > m) m = $2 } END { printf "%.3f %.0f %.2f\n", w / 1e6, m / 1024, c }' "$1"
}

rows=()
ours_prep=""  # a command run before each of our runs, outside its time
# pair CASE OURS-COMMAND -- PEER-COMMAND: the case's paired runs and its table row.
pair() {
  local name=$1
  shift
  local ours=() peer=()
  while [ "$1" != "--" ]; do
    ours+=("$1")
    shift
  done
  shift
  peer=("$@")
  : >"$work/ours" && : >"$work/peer"
  for ((k = 0; k < runs; ++k)); do
    [ -z "$ours_prep" ] || eval "$ours_prep"
    timed "$work/ours" "${ours[@]}"
    timed "$work/peer" "${peer[@]}"
  done
  local ot om oc pt pm pc paired
  read -r ot om oc < <(summary "$work/ours")
  read -r pt pm pc < <(summary "$work/peer")
  # Each pair's own ratio (ffmpeg's run over ours, run just before it): the two runs of a pair
  # share whatever else the machine was doing then, which the two sides' medians do not.
  paste -d' ' "$work/ours" "$work/peer" | awk '{ print $4 / $1 }' | sort -g >"$work/ratios"
  paired=$(awk -v m="$(median 1 "$work/ratios")" 'NR == 1 { lo = $1 } { hi = $1 }
    END { printf "%.2f (%.2f to %.2f)", m, lo, hi }' "$work/ratios")
  rows+=("| $name | $ot | $pt | $(awk -v a="$pt" -v b="$ot" 'BEGIN { printf "%.2f", a / b }') | $paired | $om | $pm | $oc | $pc |")
  echo "${rows[-1]}" >&2
}

for kind in progressive interlaced; do
  src=$work/$kind.y4m
  extra=()
  [ "$kind" = progressive ] && extra=(--progressive)
  rate_name=$([ "$kind" = progressive ] && echo "23.976p" || echo "29.97i")
  for kbps in 2000 6000; do
    for workers in 1 2; do
      pair "720 x 480 $rate_name, $((kbps / 1000)) Mbit/s, $workers worker$([ $workers = 1 ] || echo s)" \
        "$tamhost" --video "$src" --out "$work/ours.m2v" --bitrate "$kbps" --gop 15 --bframes 2 \
        --threads "$workers" "${extra[@]}" -- \
        ffmpeg -nostdin -v error -y -i "$src" -c:v mpeg2video -b:v "${kbps}k" -maxrate 9800k -bufsize 1835k \
        -g 15 -bf 2 -threads "$workers" -f mpeg2video "$work/peer.m2v"
    done
  done
done

# The batch encoder writes movie.mpg beside the source: each run starts without one, in an
# instance folder of its own.
export TAM_INSTANCE_DIR=$work/instance
ours_prep='rm -rf "$work/movie.mpg" "$TAM_INSTANCE_DIR"; mkdir -m 700 "$TAM_INSTANCE_DIR"'
pair "AVI 720 x 528, default job: tamenc -batch" "$tamenc" -batch "$work/movie.avi" -- \
  ffmpeg -nostdin -v error -y -i "$work/movie.avi" -c:v mpeg2video -b:v 6000k -maxrate 9800k -bufsize 1835k \
  -g 15 -bf 2 -threads 2 -c:a mp2 -b:a 256k -ar 48000 -f vob "$work/peer.mpg"

load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "$(date -u +%Y-%m-%d), $(bench_machine)"
echo "every run pinned to processors $cpus ($ncpus of $(nproc)); median of $runs paired runs (ours, then ffmpeg's); load average before $load_before, after $load_after"
# The benchmark keeps its own processors busy: more than that in the one-minute load means
# other work shared the machine.
busy=$(awk -v b="${load_before%% *}" -v a="${load_after%% *}" -v n="$ncpus" 'BEGIN { print (b > 1 || a > n + 1) ? 1 : 0 }')
if [ "$busy" = 1 ]; then
  echo "WARNING: the machine was busy (load average above what this benchmark makes): do not take these figures"
fi
echo
echo "| case | Tamvista s | ffmpeg s | ratio (ffmpeg / ours) | pairs' ratios: median (range) | Tamvista peak MB | ffmpeg peak MB | Tamvista processor s | ffmpeg processor s |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
