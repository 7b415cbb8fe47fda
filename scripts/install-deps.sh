#!/usr/bin/env bash
# Installs the Debian packages that are missing. Root installs directly;
# otherwise through sudo.
#
#   scripts/install-deps.sh          what building, packaging and running the recorder need
#   scripts/install-deps.sh --test   that, and what the test suite needs besides
set -euo pipefail

# Building the recorder and its Debian package (CPack's DEB generator needs
# dpkg-shlibdeps and file), and running the demo of ./run.sh (its test
# cameras are python3 scripts).
build=(
  cmake g++ pkg-config gettext
  libwxgtk3.2-dev libsqlite3-dev libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  libtheora-dev libturbojpeg0-dev libjpeg62-turbo-dev libsdl2-dev libsdl2-net-dev libcurl4-openssl-dev libglew-dev libgl-dev
  libglu1-mesa-dev libx11-dev libsystemd-dev
  # The toolkit's own texts (stock buttons, standard dialogs) in the recorder's languages.
  wx3.2-i18n
  dpkg-dev file python3
)

# The test suite: unit tests and benchmarks, the virtual display and the
# tools the end-to-end tests drive or check the recorder with, lintian for
# the package.
test=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils xdotool libgl1-mesa-dri ffmpeg sqlite3 socat curl imagemagick chromium lintian
  # A window manager, for the windowed tests that resize a window as a person does.
  openbox
  # The test RTSP camera: GStreamer's RTSP server through the system's python3.
  # Each package is named here, not left to another's recommendations (this
  # script installs without them): timeoverlay is in gstreamer1.0-x, which
  # gstreamer1.0-plugins-good only recommends; gst-inspect-1.0 (the tool
  # check of scripts/check-tools.sh) is in gstreamer1.0-tools; the time
  # stamps are drawn in a font of fonts-dejavu-core.
  python3-gi gir1.2-gstreamer-1.0 gir1.2-gst-rtsp-server-1.0 gir1.2-gst-plugins-base-1.0
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-x fontconfig fonts-dejavu-core
  # The package's tests: namespaces (util-linux), dpkg-deb.
  util-linux dpkg
)

packages=("${build[@]}")
case "${1:-}" in
  --test) packages+=("${test[@]}") ;;
  "") ;;
  *)
    echo "usage: $0 [--test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
