#!/usr/bin/env bash
# The camera's live playlist for the fake GoPro Hero 3: one-second MPEG-TS segments under
# "amba.m3u8", as the camera names it. Usage: make-hero3-live.sh <dir>
set -euo pipefail
dir=${1:?usage: make-hero3-live.sh <dir>}
ffmpeg=${FFMPEG:-ffmpeg}
mkdir -p "$dir"
"$ffmpeg" -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "testsrc2=size=320x240:rate=25:duration=2" -c:v libx264 -pix_fmt yuv420p -g 25 \
  -f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod \
  -hls_segment_filename "$dir/amba%d.ts" "$dir/amba.m3u8"
