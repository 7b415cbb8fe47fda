#!/usr/bin/env bash
# The Debian package: a Release build of the programs in build-pkg/, the
# package made from it by CPack (build-pkg/tavel_VERSION_ARCH.deb), lintian
# over it (an error fails the run), and the package's end-to-end tests on it:
# installed with dpkg into a scratch root and run there as its systemd unit
# runs it (tests/app/package_e2e.sh), and installed under a real systemd
# booted in namespaces (tests/app/systemd_e2e.sh). Both need root, the
# second also a machine where systemd can boot so; each is skipped, saying
# why, where it cannot run.
#
#   scripts/package.sh              then: apt install ./build-pkg/tavel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=$top/build-pkg
started=$SECONDS

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tavel watchdog tavel-index tavel-export catalogues
echo "package: built in $((SECONDS - started)) s"

rm -f "$build"/tavel_*.deb
(cd "$build" && cpack -G DEB --config CPackConfig.cmake)
deb=$(ls "$build"/tavel_*.deb)

echo "lintian $deb"
lintian --fail-on error "$deb"
echo "lintian: no errors"

for test in package_e2e systemd_e2e; do
  echo "$test"
  status=0
  TAVEL=$build/tavel TOP=$top PACKAGE=$deb bash "$top/tests/app/$test.sh" || status=$?
  case $status in
    0) ;;
    77) echo "$test skipped" ;;
    *) exit "$status" ;;
  esac
done
echo "package: $deb ($((SECONDS - started)) s)"
