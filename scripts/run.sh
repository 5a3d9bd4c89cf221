#!/usr/bin/env bash
# Builds the product and runs the main job: encodes a built-in sample, three seconds of ffmpeg's
# moving test pattern at 720 x 480 and 29.97 frames a second, into an MPEG-2 video elementary
# stream (an I picture every 15, two B pictures between anchors, constant quantiser 4) and says
# where the stream is, how large it is and how close it stays to the sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh default

out=build/sample
mkdir -p "$out"
sample="$out/sample.y4m"
stream="$out/sample.m2v"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v 90 \
  -pix_fmt yuv420p "$sample"

./build/tests/host/tamhost --video "$sample" --out "$stream" --quant 4 --gop 15 --bframes 2

frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$stream")
psnr=$(ffmpeg -nostdin -i "$stream" -i "$sample" \
  -lavfi '[0]settb=1/30,setpts=N[a];[1]settb=1/30,setpts=N[b];[a][b]psnr' -f null - 2>&1 |
  sed -n 's/.*PSNR y:\([0-9.]*\).*average:\([0-9.]*\).*/\1 dB luma, \2 dB overall/p')
echo "MPEG-2 video stream: $(realpath "$stream")"
echo "  $(stat -c %s "$stream") bytes, $frames pictures, PSNR to the sample: $psnr"
