#!/usr/bin/env bash
# Builds the product and runs the main job: tamenc encodes a built-in sample, three seconds of
# ffmpeg's moving test pattern at 720 x 480 and 29.97 frames a second with a stereo tone, from
# an AVI file into an MPEG-2 program stream with the default settings (6 Mbit/s, Layer II audio
# at 256 kbit/s; not marked DVD-compliant, which a job asks for with dvd=1), and
# the script says where the stream is, how large it is and what ffprobe finds in it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# Only the program it runs and what that needs: the tests and the benchmarks are left to
# scripts/test.sh and to the measurements' own commands.
bash scripts/build.sh default tamenc

out=build/sample
mkdir -p "$out"
sample="$out/sample.avi"
stream="$out/sample.mpg"
rm -f "$stream"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001 \
  -f lavfi -i "sine=f=440:r=48000" -frames:v 90 -t 3.1 \
  -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -ac 2 -f avi "$sample"

# The sample's run keeps its settings and its instance lock in folders of its own, so that the
# user's settings and a tamenc already running stay out of it.
export TAM_REGISTRY_DIR="$out/registry" TAM_INSTANCE_DIR="$out/instance"
mkdir -p "$TAM_REGISTRY_DIR"
./build/app/tamenc/tamenc -batch "$sample" >"$out/tamenc.log"

frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$stream")
audio=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$stream")
echo "MPEG-2 program stream: $(realpath "$stream")"
echo "  $(stat -c %s "$stream") bytes, $frames pictures, audio: $audio (tamenc's log: $out/tamenc.log)"
