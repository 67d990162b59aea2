#!/usr/bin/env bash
# Makes the virtual camera's demonstration video: a test picture with moving elements,
# 1024x512 H.264 at about 512 kb/s with a sine-tone AAC track, well under 1 MB.
# Usage: make-demo-video.sh <output.mp4>   (FFMPEG may name the ffmpeg program)
set -euo pipefail
out=${1:?usage: make-demo-video.sh <output.mp4>}
ffmpeg=${FFMPEG:-ffmpeg}
duration=10
# The virtual camera paces its preview by one frame interval of this video (25 fps, 40 ms).
mkdir -p "$(dirname "$out")"
tmp="$out.tmp.mp4"
"$ffmpeg" -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "testsrc2=size=1024x512:rate=25:duration=${duration}" \
  -f lavfi -i "sine=frequency=440:beep_factor=4:sample_rate=44100:duration=${duration}" \
  -filter_complex "[0:v]drawbox=x='mod(t*160,1024-96)':y=400:w=96:h=64:color=orange@0.9:t=fill[v]" \
  -map "[v]" -map 1:a \
  -c:v libx264 -preset medium -profile:v main -pix_fmt yuv420p \
  -b:v 512k -maxrate 600k -bufsize 1024k -g 50 \
  -c:a aac -b:a 48k -ac 2 \
  -movflags +faststart -t "${duration}" "$tmp"
mv -f "$tmp" "$out"
