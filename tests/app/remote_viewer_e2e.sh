#!/usr/bin/env bash
# End-to-end, on a virtual display: the windowed recorder B shows headless
# recorder A's camera live and plays A's recordings (seek, a gap snapped
# over, play, fast forward, stop, the picture held against A's stored frame),
# then closes its viewer with "Connection lost!" when A is killed
# (remote_viewer_e2e.py).
source "$(dirname "$0")/lib.sh"
need_display

e2e_dir
python3 "$(dirname "$0")/remote_viewer_e2e.py" "$d"
status=$?
check "the windowed recorder's checks over a remote recorder pass" [ $status -eq 0 ]
finish
