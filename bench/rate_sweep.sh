#!/usr/bin/env bash
# bench/rate_sweep.sh [frames] [kbit/s...]: encodes one source at four bit rates (default 2000,
# 3500, 5000 and 8000 kbit/s) with this engine, in one-pass constant bit rate and in two-pass
# VBR (an analysis pass in mode MPVA, then the final pass in mode VBR, the average at the rate,
# the minimum at a third of it, the maximum at 1.5 times it), and with ffmpeg's mpeg2video,
# single pass at its defaults and two passes with -mbd rd -trellis 2 -cmp 2 -subcmp 2; all with
# a GOP of 15 and two B pictures between anchors. For each run it prints the rate reached,
# PSNR-Y and SSIM-Y to the source, frames per second and peak memory, then the Bjøntegaard
# delta rate (over PSNR-Y and over SSIM-Y) of every encoder against ffmpeg's two-pass runs:
# negative means fewer bits at equal quality. Measured, never asserted.
#
# The source is made offline from ffmpeg's generators (bench/lib.sh): 720 x 480 at 29.97
# frames a second, a fractal zoom seen through a panning window, the moving test pattern
# passing over it and a light grain that changes every frame. The speed is of one run, for
# orientation; bench/peer.sh measures it. TAM_BUILD names the build folder (default build/);
# TAM_BENCH_SOURCE takes a .y4m file of 720 x 480 at 29.97 instead.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

frames=${1:-150}
shift || true
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(2000 3500 5000 8000)
build=${TAM_BUILD:-build}
bench_build tamhost
tamhost=$(bench_tool tamhost)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -n "${TAM_BENCH_SOURCE:-}" ]; then
  src=$TAM_BENCH_SOURCE
else
  src=$work/src.y4m
  ffmpeg -nostdin -v error -y -f lavfi -i "$(bench_graph 720 480 30000/1001)" -frames:v "$frames" "$src"
fi
cat "$src" >/dev/null

# timed NAME COMMAND...: runs the command, adding its wall time and peak memory to NAME's.
timed() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/$name.t1" "$@" >/dev/null 2>"$work/$name.log" || {
    echo "$name failed:" >&2
    cat "$work/$name.log" >&2
    exit 1
  }
  if [ -f "$work/$name.time" ]; then
    read -r w0 m0 <"$work/$name.time"
    read -r w1 m1 <"$work/$name.t1"
    awk -v a="$w0" -v b="$w1" -v c="$m0" -v d="$m1" 'BEGIN { print a + b, (c > d ? c : d) }' >"$work/$name.time"
  else
    cp "$work/$name.t1" "$work/$name.time"
  fi
}

: >"$work/results.txt"
# measure ENCODER KBPS NAME: the stream's rate, quality, speed and memory as one line.
measure() {
  local encoder=$1 kbps=$2 name=$3
  local bytes quality psnr ssim wall rss
  bytes=$(stat -c %s "$work/$name.m2v")
  quality=$(ffmpeg -nostdin -i "$work/$name.m2v" -i "$src" -lavfi \
    "[0]settb=1/30,setpts=N[a];[1]settb=1/30,setpts=N[b];[a]split[a1][a2];[b]split[b1][b2];[a1][b1]psnr;[a2][b2]ssim" \
    -f null - 2>&1)
  psnr=$(echo "$quality" | sed -n 's/.*PSNR y:\([0-9.inf]*\).*/\1/p' | tail -1)
  ssim=$(echo "$quality" | sed -n 's/.*SSIM Y:\([0-9.]*\).*/\1/p' | tail -1)
  read -r wall rss <"$work/$name.time"
  echo "$encoder $kbps $(awk -v b="$bytes" -v f="$frames" 'BEGIN { print b * 8 * 30000 / 1001 / f / 1000 }') $psnr $ssim \
$(awk -v w="$wall" -v f="$frames" 'BEGIN { print (w > 0 ? f / w : 0) }') $((rss / 1024))" >>"$work/results.txt"
}

for kbps in "${rates[@]}"; do
  timed "cbr$kbps" "$tamhost" --video "$src" --out "$work/cbr$kbps.m2v" --bitrate "$kbps" --gop 15 --bframes 2
  measure engine-cbr "$kbps" "cbr$kbps"

  timed "vbr$kbps" "$tamhost" --video "$src" --out "$work/vbr$kbps.m2v" --two-pass vbr --vaf "$work/vbr$kbps.vaf" \
    --bitrate "$kbps" --min-bitrate $((kbps / 3)) --max-bitrate $((kbps * 3 / 2)) --gop 15 --bframes 2
  measure engine-2pass-vbr "$kbps" "vbr$kbps"

  timed "ff$kbps" ffmpeg -nostdin -v error -y -i "$src" -c:v mpeg2video -b:v "${kbps}k" -g 15 -bf 2 \
    -f mpeg2video "$work/ff$kbps.m2v"
  measure ffmpeg "$kbps" "ff$kbps"

  hq=(-c:v mpeg2video -b:v "${kbps}k" -g 15 -bf 2 -mbd rd -trellis 2 -cmp 2 -subcmp 2 -passlogfile "$work/ff2p$kbps")
  timed "ff2p$kbps" ffmpeg -nostdin -v error -y -i "$src" "${hq[@]}" -pass 1 -f null /dev/null
  timed "ff2p$kbps" ffmpeg -nostdin -v error -y -i "$src" "${hq[@]}" -pass 2 -f mpeg2video "$work/ff2p$kbps.m2v"
  measure ffmpeg-2pass-hq "$kbps" "ff2p$kbps"
done

echo "$frames frames of 720 x 480 at 29.97 ($( [ -n "${TAM_BENCH_SOURCE:-}" ] && basename "$src" || echo "fractal, test pattern and grain")), GOP 15 with 2 B pictures"
echo "machine: $(bench_machine)"
python3 - "$work/results.txt" <<'PY'
import math, sys

rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
print("%-18s %7s %9s %8s %8s %7s %8s" % ("encoder", "target", "kbit/s", "PSNR-Y", "SSIM-Y", "fps", "peak MB"))
for r in rows:
    print("%-18s %7s %9.1f %8.3f %8.5f %7.1f %8s" % (r[0], r[1], float(r[2]), float(r[3]), float(r[4]), float(r[5]), r[6]))

def bd_rate(ref, test):
    # Bjontegaard delta rate: the mean difference of log-rate between the two rate-quality
    # curves over their common quality range; each curve is taken piecewise linear in
    # log-rate between its measured points (a cubic through four points swings too far).
    if len(ref) < 2 or len(test) < 2:
        return None
    ref, test = sorted(ref), sorted(test)
    lo, hi = max(ref[0][0], test[0][0]), min(ref[-1][0], test[-1][0])
    if hi <= lo:
        return None

    def log_rate(curve, q):
        for (q0, r0), (q1, r1) in zip(curve, curve[1:]):
            if q0 <= q <= q1 and q1 > q0:
                return math.log(r0) + (math.log(r1) - math.log(r0)) * (q - q0) / (q1 - q0)
        return math.log(curve[-1][1] if q >= curve[-1][0] else curve[0][1])

    steps = 1000
    d = sum(log_rate(test, lo + (hi - lo) * (k + 0.5) / steps) - log_rate(ref, lo + (hi - lo) * (k + 0.5) / steps)
            for k in range(steps)) / steps
    return 100.0 * (math.exp(d) - 1.0)

encoders = []
for r in rows:
    if r[0] not in encoders:
        encoders.append(r[0])
ref = [r for r in rows if r[0] == "ffmpeg-2pass-hq"]
print("\nBD-rate against ffmpeg-2pass-hq (negative: fewer bits at equal quality)")
print("%-18s %10s %10s" % ("encoder", "PSNR-Y", "SSIM-Y"))
for e in encoders:
    test = [r for r in rows if r[0] == e]
    out = []
    for col, scale in ((3, 1.0), (4, 100.0)):
        v = bd_rate([(float(r[col]) * scale, float(r[2])) for r in ref], [(float(r[col]) * scale, float(r[2])) for r in test])
        out.append("n/a" if v is None else "%+.1f%%" % v)
    print("%-18s %10s %10s" % (e, out[0], out[1]))
PY
