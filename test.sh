#!/usr/bin/env bash
# Installs what is missing, checks that every tool the suite uses is there,
# builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs the
# whole test suite.
set -euo pipefail
cd "$(dirname "$0")"
started=$SECONDS
./scripts/install-deps.sh --test
./scripts/check-tools.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTAVEL_SANITIZE=ON >/dev/null
cmake --build build-test -j"$(nproc)"
built=$SECONDS
echo "test.sh: installed and built in $((built - started)) s"
status=0
ctest --test-dir build-test --output-on-failure -j"$(nproc)" || status=$?
echo "test.sh: tests in $((SECONDS - built)) s"
exit $status
