#!/usr/bin/env bash
# bench/compare_ffmpeg.sh [kbit/s] [frames]: encodes one source with this engine (through the
# test host, two workers, one-pass constant bit rate) and with ffmpeg's mpeg2video encoder at
# the same bit rate, buffer size, GOP (15 pictures, 2 B pictures between anchors) and thread
# count, first at ffmpeg's defaults and then with its high-quality options, and prints for
# each run its speed, achieved bit rate, PSNR-Y and SSIM-Y to the source, peak memory and
# whether the stream passes the video buffer verifier. Measured, never asserted.
#
# The source is made offline from ffmpeg's generators: 720 x 480 at 29.97 frames a second, a
# fractal zoom seen through a panning window, the moving test pattern passing over it and a
# light grain that changes every frame. Defaults: 6000 kbit/s, 300 frames.
# Each encoder runs TAM_BENCH_REPEATS times (default 3); the fastest run counts. TAM_BUILD names
# the build folder (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."

kbps=${1:-6000}
frames=${2:-300}
build=${TAM_BUILD:-build}
threads=2
repeats=${TAM_BENCH_REPEATS:-3}
# The engine pins its two workers to the first two processors it may use: on a shared machine
# TAM_BENCH_CPUS (a taskset list such as 4-7) gives every encoder the same idle processors.
confine=()
if [ -n "${TAM_BENCH_CPUS:-}" ]; then
  confine=(taskset -c "$TAM_BENCH_CPUS")
fi

if [ ! -x "$build/tests/host/tamhost" ] || [ ! -x "$build/tests/vbv/vbvcheck" ]; then
  cmake --preset default >/dev/null
  cmake --build "$build" -j 4 --target tamhost vbvcheck >/dev/null
fi
tamhost=$build/tests/host/tamhost
vbvcheck=$build/tests/vbv/vbvcheck

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

graph="mandelbrot=size=960x640:rate=30000/1001,crop=720:480:x='120+110*sin(t*0.7)':y='80+70*cos(t*0.5)'[bg];"
graph+="testsrc2=size=320x240:rate=30000/1001[fg];"
graph+="[bg][fg]overlay=x='40+320*(0.5+0.5*sin(t*0.9))':y='40+180*(0.5+0.5*cos(t*0.6))',"
graph+="noise=alls=6:allf=t,format=yuv420p"
ffmpeg -nostdin -v error -y -f lavfi -i "$graph" -frames:v "$frames" "$work/src.y4m"
# Read once so that every run finds the source in the page cache.
cat "$work/src.y4m" >/dev/null

# calc EXPRESSION: floating-point arithmetic.
calc() { awk "BEGIN { print $1 }"; }
fps_source="(30000 / 1001)"
buffer_bits=$((112 * 16384))  # the engine's VBV size at Main level

# run NAME COMMAND...: runs the command $repeats times and keeps the fastest run's wall time
# and peak memory (other work on the machine only ever slows a run down); leaves the stream in
# $work/NAME.m2v.
results=()
run() {
  local name=$1
  shift
  local wall="" rss="" w r
  for ((k = 0; k < repeats; ++k)); do
    /usr/bin/time -v -o "$work/$name.time" "${confine[@]}" "$@" >/dev/null 2>"$work/$name.log" || {
      echo "$name failed:" >&2
      cat "$work/$name.log" >&2
      exit 1
    }
    w=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s}' "$work/$name.time")
    r=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/$name.time")
    if [ -z "$wall" ] || [ "$(calc "$w < $wall")" = 1 ]; then
      wall=$w
      rss=$r
    fi
  done
  local bytes
  bytes=$(stat -c %s "$work/$name.m2v")
  local quality psnr ssim vbv
  quality=$(ffmpeg -nostdin -i "$work/$name.m2v" -i "$work/src.y4m" -lavfi \
    "[0]settb=1/30,setpts=N[a];[1]settb=1/30,setpts=N[b];[a]split[a1][a2];[b]split[b1][b2];[a1][b1]psnr;[a2][b2]ssim" \
    -f null - 2>&1)
  psnr=$(echo "$quality" | sed -n 's/.*PSNR y:\([0-9.inf]*\).*/\1/p' | tail -1)
  ssim=$(echo "$quality" | sed -n 's/.*SSIM Y:\([0-9.]*\).*/\1/p' | tail -1)
  # The buffer verifier's verdict: pass, or what it found.
  local check
  check=$("$vbvcheck" "$work/$name.m2v" 2>&1 || true)
  vbv=$(echo "$check" | awk '
    /worst vbv_delay error/ { for (i = 1; i <= NF; ++i) if ($i == "error") worst = $(i + 1) }
    /^underflows/ { u = $2 + 0; o = $4 + 0; m = $7 + 0 }
    END {
      if (u + o + m == 0) { print "pass"; exit }
      text = ""
      if (u) text = text u " underflows "
      if (o) text = text o " overflows "
      if (m) text = text "vbv_delay off by up to " worst " ticks"
      print text
    }')
  results+=("$(printf '%-44s %7.1f %8.0f %7.2f %7.4f %8.1f  %s' "$name" \
    "$(calc "$frames / $wall")" \
    "$(calc "$bytes * 8 * $fps_source / $frames / 1000")" \
    "$psnr" "$ssim" "$(calc "$rss / 1024")" "$vbv")")
}

ff_common=(-nostdin -v error -y -i "$work/src.y4m" -c:v mpeg2video -b:v "${kbps}k" -minrate "${kbps}k"
  -maxrate "${kbps}k" -bufsize "$buffer_bits" -g 15 -bf 2 -threads "$threads" -f mpeg2video)

run "tamvista" "$tamhost" --video "$work/src.y4m" --out "$work/tamvista.m2v" --bitrate "$kbps" \
  --gop 15 --bframes 2 --threads "$threads"
run "ffmpeg" ffmpeg "${ff_common[@]}" "$work/ffmpeg.m2v"
run "ffmpeg-hq" ffmpeg "${ff_common[@]}" -mbd rd -trellis 2 -cmp 2 -subcmp 2 "$work/ffmpeg-hq.m2v"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo "$frames frames of 720 x 480 at 29.97, ${kbps} kbit/s constant, GOP 15 with 2 B pictures, $threads threads, best of $repeats runs${TAM_BENCH_CPUS:+, on processors $TAM_BENCH_CPUS}"
echo "machine: $(nproc) processors, ${cpu:-unknown CPU}; $(ffmpeg -version | head -1 | cut -d' ' -f1-3)"
echo "ffmpeg = mpeg2video at its defaults; ffmpeg-hq = with -mbd rd -trellis 2 -cmp 2 -subcmp 2"
printf '%-44s %7s %8s %7s %7s %8s  %s\n' "encoder" "fps" "kbit/s" "PSNR-Y" "SSIM-Y" "peak MB" "VBV"
printf '%s\n' "${results[@]}"
