#!/usr/bin/env bash
# The Debian package: a Release build of the programs in build-pkg/, the
# package made from it by CPack (build-pkg/tavel_VERSION_ARCH.deb), lintian
# over it (an error fails the run), and the package's end-to-end test on it:
# installed with dpkg into a scratch root and run there as its systemd unit
# runs it (tests/app/package_e2e.sh; that part needs root and is skipped
# without it).
#
#   scripts/package.sh              then: apt install ./build-pkg/tavel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=$top/build-pkg
started=$SECONDS

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tavel watchdog tavel-index tavel-export
echo "package: built in $((SECONDS - started)) s"

rm -f "$build"/tavel_*.deb
(cd "$build" && cpack -G DEB --config CPackConfig.cmake)
deb=$(ls "$build"/tavel_*.deb)

echo "lintian $deb"
lintian --fail-on error "$deb"
echo "lintian: no errors"

status=0
TAVEL=$build/tavel TOP=$top PACKAGE=$deb bash "$top/tests/app/package_e2e.sh" || status=$?
case $status in
  0) ;;
  77) echo "package_e2e skipped (needs root)" ;;
  *) exit "$status" ;;
esac
echo "package: $deb ($((SECONDS - started)) s)"
