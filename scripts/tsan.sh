#!/usr/bin/env bash
# The ThreadSanitizer run: builds the engine's test programs (core, pipeline,
# rules, storage, playback, devices, http, platform, net) and the recorder with
# ThreadSanitizer in build-tsan/, runs every test program, then the
# end-to-end stress test (tests/app/thread_stress_e2e.sh) for STRESS_SECONDS
# (default 60), the HTTP server's and the remote protocol server's
# end-to-end tests and those of the stream cameras against the recorder.
# A data race, a lock-order inversion or any other report fails the run:
# the programs stop at the first report (halt_on_error) with
# ThreadSanitizer's exit status, and the output is searched for reports as
# well. Reports in third-party code are suppressed
# in tests/tsan.supp, each with its reason; our own code has no suppressions.
#
#   scripts/tsan.sh [gtest filter]     e.g. scripts/tsan.sh 'CameraThread*'
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=$top/build-tsan
logs=$build/tsan-logs
filter=${1:-*}
started=$SECONDS

# A debug build like the suite's: at -O1 the compiler's flow warnings give
# false alarms inside the standard library's strings, and -Wall -Wextra stay
# clean here too.
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTAVEL_SANITIZE=thread \
  -DCMAKE_CXX_FLAGS= -DCMAKE_C_FLAGS= >/dev/null
suites=(core pipeline rules storage playback devices http platform net)
cmake --build "$build" -j"$(nproc)" --target "${suites[@]/%/_tests}" tavel tavel-export
echo "tsan: built in $((SECONDS - started)) s"

export TSAN_OPTIONS="suppressions=$top/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1:print_suppressions=0"
# The address sanitizer's options of the suite mean nothing here.
unset ASAN_OPTIONS LSAN_OPTIONS
rm -rf "$logs"
mkdir -p "$logs"
failed=()

# run NAME COMMAND...: runs one program with its output in $logs/NAME.log.
run() {
  local name=$1 from=$SECONDS status=0
  shift
  "$@" >"$logs/$name.log" 2>&1 || status=$?
  if [ $status -eq 0 ] && grep -q "WARNING: ThreadSanitizer" "$logs/$name.log"; then status=66; fi
  echo "tsan: $name: status $status after $((SECONDS - from)) s"
  if [ $status -ne 0 ]; then
    failed+=("$name")
    grep -A40 "WARNING: ThreadSanitizer" "$logs/$name.log" | head -n 80 || true
    tail -n 30 "$logs/$name.log"
  fi
}

tests_from=$SECONDS
cd "$build/tests"  # where the suite runs them
for suite in "${suites[@]}"; do
  run "${suite}_tests" timeout 600 "./${suite}_tests" --gtest_filter="$filter" --gtest_brief=1
done
cd "$top"
echo "tsan: test programs in $((SECONDS - tests_from)) s"

if [ "$filter" = "*" ]; then
  stress_from=$SECONDS
  run thread_stress_e2e env TAVEL="$build/tavel" CAMERA_SERVER="$top/tools/test_camera.py" \
    DURATION="${STRESS_SECONDS:-60}" bash "$top/tests/app/thread_stress_e2e.sh"
  echo "tsan: stress test in $((SECONDS - stress_from)) s"
  # The HTTP snapshot server: four workers and the accepting thread answering
  # while the command thread adds and changes users.
  run http_e2e env TOP="$top" TAVEL="$build/tavel" bash "$top/tests/app/http_e2e.sh"
  # Clients that never read, delayed wrong passwords and shared snapshot
  # encodes while the server stops (the memory bound does not hold with
  # the sanitiser's shadow memory).
  run http_doors_e2e env TAVEL="$build/tavel" SKIP_MEMORY_BOUND=1 bash "$top/tests/app/http_doors_e2e.sh"
  # Stream cameras: the stream, control and capture threads of two cameras
  # through stalls, cuts and a size change; and the maker's library calling
  # back on its own threads while its board is deleted.
  run stream_camera_e2e env TAVEL="$build/tavel" STREAM_CAMERA="$top/tools/test_stream_camera.py" \
    EXPORT="$build/tavel-export" bash "$top/tests/app/stream_camera_e2e.sh"
  run sdk_camera_e2e env TAVEL="$build/tavel" EXPORT="$build/tavel-export" bash "$top/tests/app/sdk_camera_e2e.sh"
  # The remote protocol server: connection threads encoding relays and
  # playing served views while cameras stop and start, users' rights are
  # looked up, console lines are queued and the board's limit changes.
  run remote_server_e2e env TOP="$top" TAVEL="$build/tavel" bash "$top/tests/app/remote_server_e2e.sh"
  # Two recorders: the client board's control and view threads decoding,
  # reconnecting after the server is killed, while the command thread makes
  # and sets the client cameras.
  run remote_client_e2e env TAVEL="$build/tavel" bash "$top/tests/app/remote_client_e2e.sh"
fi

echo "tsan: $((SECONDS - started)) s in all; logs in $logs"
if [ ${#failed[@]} -ne 0 ]; then
  echo "tsan: FAILED: ${failed[*]}"
  exit 1
fi
echo "tsan: no reports"
