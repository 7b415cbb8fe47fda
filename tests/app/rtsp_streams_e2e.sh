#!/usr/bin/env bash
# End-to-end: RTSP cameras of real encoders (x264 and x265 with B-frames, a
# high bit rate, 4 MP and 8 MP pictures, audio beside the video, bursts)
# record every access unit, and their exports decode to the source's
# pictures (rtsp_streams_e2e.py says what it checks).
source "$(dirname "$0")/lib.sh"
TOP=${TOP:?the source tree}
EXPORT=${EXPORT:?path to tavel-export}
STREAM_CACHE=${STREAM_CACHE:?where the test streams are made}

e2e_dir
python3 "$(dirname "$0")/rtsp_streams_e2e.py" "$d" "$TOP" "$STREAM_CACHE" "$EXPORT"
status=$?
check "the recorded streams come back out whole" [ $status -eq 0 ]
finish
