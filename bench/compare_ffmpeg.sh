#!/usr/bin/env bash
# bench/compare_ffmpeg.sh [kbit/s] [frames]: the quality of this engine against ffmpeg's
# mpeg2video at the same rate: one source encoded with the engine (through the test host, two
# workers, one-pass constant bit rate) and with ffmpeg at the same bit rate, buffer size, GOP
# (15 pictures, 2 B pictures between anchors) and thread count, first at ffmpeg's defaults and
# then with its high-quality options; for each run it prints the achieved bit rate, PSNR-Y and
# SSIM-Y to the source and whether the stream passes the video buffer verifier. Measured,
# never asserted. How fast each is: bench/peer.sh.
#
# The source is made offline from ffmpeg's generators (bench/lib.sh): 720 x 480 at 29.97
# frames a second. Defaults: 6000 kbit/s, 300 frames. TAM_BUILD names the build folder
# (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

kbps=${1:-6000}
frames=${2:-300}
build=${TAM_BUILD:-build}
threads=2

bench_build tamhost vbvcheck
tamhost=$(bench_tool tamhost)
vbvcheck=$(bench_tool vbvcheck)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -nostdin -v error -y -f lavfi -i "$(bench_graph 720 480 30000/1001)" -frames:v "$frames" "$work/src.y4m"

# calc EXPRESSION: floating-point arithmetic.
calc() { awk "BEGIN { print $1 }"; }
fps_source="(30000 / 1001)"
buffer_bits=$((112 * 16384))  # the engine's VBV size at Main level

# run NAME COMMAND...: runs the command once and measures the stream it leaves in
# $work/NAME.m2v.
results=()
run() {
  local name=$1
  shift
  "$@" >/dev/null 2>"$work/$name.log" || {
    echo "$name failed:" >&2
    cat "$work/$name.log" >&2
    exit 1
  }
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
  results+=("$(printf '%-44s %8.0f %7.2f %7.4f  %s' "$name" \
    "$(calc "$bytes * 8 * $fps_source / $frames / 1000")" "$psnr" "$ssim" "$vbv")")
}

ff_common=(-nostdin -v error -y -i "$work/src.y4m" -c:v mpeg2video -b:v "${kbps}k" -minrate "${kbps}k"
  -maxrate "${kbps}k" -bufsize "$buffer_bits" -g 15 -bf 2 -threads "$threads" -f mpeg2video)

run "tamvista" "$tamhost" --video "$work/src.y4m" --out "$work/tamvista.m2v" --bitrate "$kbps" \
  --gop 15 --bframes 2 --threads "$threads"
run "ffmpeg" ffmpeg "${ff_common[@]}" "$work/ffmpeg.m2v"
run "ffmpeg-hq" ffmpeg "${ff_common[@]}" -mbd rd -trellis 2 -cmp 2 -subcmp 2 "$work/ffmpeg-hq.m2v"

echo "$frames frames of 720 x 480 at 29.97, ${kbps} kbit/s constant, GOP 15 with 2 B pictures, $threads threads"
echo "machine: $(bench_machine)"
echo "ffmpeg = mpeg2video at its defaults; ffmpeg-hq = with -mbd rd -trellis 2 -cmp 2 -subcmp 2"
printf '%-44s %8s %7s %7s  %s\n' "encoder" "kbit/s" "PSNR-Y" "SSIM-Y" "VBV"
printf '%s\n' "${results[@]}"
