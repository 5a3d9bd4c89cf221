#!/usr/bin/env bash
# bench/efficiency.sh SOURCE.y4m p|ibbp [engine options...]: the coding efficiency of the
# engine against ffmpeg's mpeg2video at constant quantisers. Both code the source with a GOP
# of 15, P pictures only (p) or two B pictures between anchors (ibbp), the engine through the
# test host at quantisers 4 to 24, ffmpeg at -q:v 2 to 12 (quantiser_scale 4 to 24, its
# defaults otherwise). For each run it prints the bytes, PSNR-Y and SSIM-Y, then the engine's
# extra bits at ffmpeg's PSNR-Y and SSIM-Y (each engine size interpolated, in the logarithm
# of the bytes, between the two engine runs around ffmpeg's quality), and the stream
# statistics of both at their middle quantiser. Measured, never asserted.
#
# The extra engine options (for example --progressive, --threads 1, --no-sse2) go to every
# engine run; TAM_FFMPEG_OPTIONS replaces ffmpeg's extra options; TAM_BUILD names the build.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

src=${1:?source .y4m}
mode=${2:?p or ibbp}
shift 2
build=${TAM_BUILD:-build}
case "$mode" in
  p) bframes=0 ;;
  ibbp) bframes=2 ;;
  *) echo "mode p or ibbp" >&2; exit 2 ;;
esac
bench_build tamhost mpvstat
tamhost=$(bench_tool tamhost)
mpvstat=$(bench_tool mpvstat)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# quality STREAM: "PSNR-Y SSIM-Y" of the stream against the source, frame by frame.
quality() {
  ffmpeg -nostdin -i "$1" -i "$src" -lavfi \
    "[0]settb=1/30,setpts=N[a];[1]settb=1/30,setpts=N[b];[a]split[a1][a2];[b]split[b1][b2];[a1][b1]psnr;[a2][b2]ssim" \
    -f null - 2>&1 | awk '/PSNR y:/ { sub(/.*PSNR y:/, ""); p = $1 } /SSIM Y:/ { sub(/.*SSIM Y:/, ""); s = $1 }
                          END { print p, s }'
}

engine_q=(4 5 6 8 10 12 16 20 24)
ffmpeg_q=(2 3 4 5 6 8 10 12)
read -r -a ff_options <<<"${TAM_FFMPEG_OPTIONS:-}"

: >"$work/engine.txt"
for q in "${engine_q[@]}"; do
  "$tamhost" --video "$src" --out "$work/e$q.m2v" --quant "$q" --gop 15 --bframes "$bframes" "$@" >/dev/null 2>&1
  echo "$q $(stat -c %s "$work/e$q.m2v") $(quality "$work/e$q.m2v")" >>"$work/engine.txt"
done
: >"$work/ffmpeg.txt"
for q in "${ffmpeg_q[@]}"; do
  ffmpeg -nostdin -v error -y -i "$src" -c:v mpeg2video -q:v "$q" -g 15 -bf "$bframes" "${ff_options[@]}" \
    -f mpeg2video "$work/f$q.m2v"
  echo "$q $(stat -c %s "$work/f$q.m2v") $(quality "$work/f$q.m2v")" >>"$work/ffmpeg.txt"
done

echo "$(basename "$src"), GOP 15, $mode; engine options: ${*:-none}; ffmpeg options: ${ff_options[*]:-none}"
printf '%-8s %4s %10s %8s %8s\n' run q bytes PSNR-Y SSIM-Y
awk '{ printf "%-8s %4d %10d %8.3f %8.5f\n", "engine", $1, $2, $3, $4 }' "$work/engine.txt"
awk '{ printf "%-8s %4d %10d %8.3f %8.5f\n", "ffmpeg", $1, $2, $3, $4 }' "$work/ffmpeg.txt"

# For each ffmpeg run inside the engine's range: the engine's bytes at its quality.
awk -v metric=3 -f - "$work/engine.txt" "$work/ffmpeg.txt" <<'AWK'
FNR == NR { n++; eb[n] = log($2); ep[n] = $3; es[n] = $4; next }
{
  for (m = 3; m <= 4; ++m) {
    target = $m
    for (i = 1; i < n; ++i) {
      a = (m == 3) ? ep[i] : es[i]; b = (m == 3) ? ep[i + 1] : es[i + 1]
      if ((a - target) * (b - target) <= 0 && a != b) {
        bytes = exp(eb[i] + (eb[i + 1] - eb[i]) * (target - a) / (b - a))
        sum[m] += log(bytes / $2); count[m]++
        printf "ffmpeg -q:v %-3d %s %.4f: engine %+6.1f%% bits\n", $1, (m == 3 ? "PSNR-Y" : "SSIM-Y"), target, 100 * (bytes / $2 - 1)
        break
      }
    }
  }
}
END {
  for (m = 3; m <= 4; ++m)
    if (count[m]) printf "mean at equal %s: engine %+.1f%% bits\n", (m == 3 ? "PSNR-Y" : "SSIM-Y"), 100 * (exp(sum[m] / count[m]) - 1)
}
AWK

echo "engine at quantiser 8:"
"$mpvstat" "$work/e8.m2v" | tail -n +2
echo "ffmpeg at -q:v 4:"
"$mpvstat" "$work/f4.m2v" | tail -n +2
