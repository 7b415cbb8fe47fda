#!/usr/bin/env bash
# End-to-end: two headless recorders on loopback. B shows A's cameras
# through a client board (remote_client_e2e.py): the camera list, live
# pictures, nothing recorded at B, a setting forwarded to A, A killed and
# restarted while B keeps the cameras and reconnects, and no password in
# any log or in the wrong saved line.
source "$(dirname "$0")/lib.sh"

e2e_dir
python3 "$(dirname "$0")/remote_client_e2e.py" "$d"
status=$?
check "the two recorders' checks pass" [ $status -eq 0 ]
finish
