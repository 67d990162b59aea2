#!/usr/bin/env bash
# Generates the small media files the live-preview tests decode. Usage: make-fixtures.sh <dir>
set -euo pipefail
dir=${1:?usage: make-fixtures.sh <dir>}
ffmpeg=${FFMPEG:-ffmpeg}
mkdir -p "$dir/hls"
ff() { "$ffmpeg" -hide_banner -loglevel error -nostdin -y "$@"; }
video="testsrc2=size=320x240:rate=25"
tone="sine=frequency=440:sample_rate=48000"

# Picture and sound; picture only; sound only.
ff -f lavfi -i "$video:duration=2" -f lavfi -i "$tone:duration=2" \
   -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac "$dir/av.mp4"
ff -f lavfi -i "$video:duration=2" -c:v libx264 -pix_fmt yuv420p -g 25 "$dir/video.mp4"
ff -f lavfi -i "$tone:duration=1" -c:a aac "$dir/audio.m4a"
# Sound already in the output's format (16-bit stereo at 44100 Hz) beside a picture.
ff -f lavfi -i "$video:duration=2" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" \
   -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le -ac 2 "$dir/av_s16.mkv"
# Sound whose only picture is a cover image.
ff -f lavfi -i "color=c=blue:size=64x64:duration=1" -frames:v 1 "$dir/cover.png"
ff -i "$dir/audio.m4a" -i "$dir/cover.png" -map 0 -map 1 -c:a copy -c:v png \
   -disposition:v:0 attached_pic "$dir/cover.mp4"
# An MPEG transport stream to send over UDP, and an HLS playlist of one-second segments.
ff -f lavfi -i "$video:duration=6" -f lavfi -i "$tone:duration=6" \
   -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -f mpegts "$dir/stream.ts"
# The same picture at 30 fps, as the Yi sends its preview.
ff -f lavfi -i "testsrc2=size=320x240:rate=30:duration=6" -c:v libx264 -pix_fmt yuv420p -g 30 -f mpegts "$dir/stream30.ts"
# As cameras send their preview: 30 fps, a key frame every second, no B-frames, with sound.
ff -f lavfi -i "testsrc2=size=320x240:rate=30:duration=6" -f lavfi -i "$tone:duration=6" \
   -c:v libx264 -pix_fmt yuv420p -bf 0 -g 30 -keyint_min 30 -sc_threshold 0 -c:a aac -f mpegts "$dir/camera30.ts"
# Open groups of pictures: each key frame (an I-frame, not an IDR) is followed by pictures
# shown before it that refer to the group before.
ff -f lavfi -i "$video:duration=4" -c:v libx264 -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0 -bf 2 \
   -x264-params open-gop=1 -f mpegts "$dir/opengop.ts"
ff -f lavfi -i "$video:duration=3" -c:v libx264 -pix_fmt yuv420p -g 25 \
   -f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod "$dir/hls/index.m3u8"
# Not media at all.
head -c 4096 /dev/urandom > "$dir/garbage.mp4"
