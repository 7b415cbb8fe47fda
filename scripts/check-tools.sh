#!/usr/bin/env bash
# Checks that every program, GStreamer element and python3 module the test
# suite, its test tools and the benchmarks it runs use is present, before
# anything is built. A missing one stops the run at once, naming it and the
# Debian package that brings it (scripts/install-deps.sh --test installs them
# all), instead of a test failing minutes later.
#
#   scripts/check-tools.sh            exit 0 when all are present, 1 otherwise
set -uo pipefail

# Programs: name and the package that brings it.
programs=(
  "cmake cmake" "g++ g++" "pkg-config pkg-config" "msgfmt gettext" "xgettext gettext"
  "xvfb-run xvfb" "Xvfb xvfb" "xauth xauth" "xwininfo x11-utils"
  "xdotool xdotool" "import imagemagick" "convert imagemagick" "compare imagemagick"
  "identify imagemagick" "ffmpeg ffmpeg" "ffprobe ffmpeg" "sqlite3 sqlite3" "socat socat"
  "curl curl" "chromium chromium" "lintian lintian" "dpkg-deb dpkg" "dpkg-shlibdeps dpkg-dev"
  "file file" "unshare util-linux" "nsenter util-linux"
  "gst-inspect-1.0 gstreamer1.0-tools" "fc-list fontconfig" "/usr/bin/python3 python3"
)

# GStreamer elements of the test RTSP camera, and the package of each.
elements=(
  "videotestsrc gstreamer1.0-plugins-base" "videoconvert gstreamer1.0-plugins-base"
  "videoscale gstreamer1.0-plugins-base" "compositor gstreamer1.0-plugins-base"
  "appsrc gstreamer1.0-plugins-base" "appsink gstreamer1.0-plugins-base"
  "capsfilter libgstreamer1.0-0" "tee libgstreamer1.0-0" "queue libgstreamer1.0-0"
  "valve libgstreamer1.0-0" "timeoverlay gstreamer1.0-x"
  "rtph264pay gstreamer1.0-plugins-good" "rtph265pay gstreamer1.0-plugins-good"
  "x264enc gstreamer1.0-plugins-ugly" "x265enc gstreamer1.0-plugins-bad"
  "audiotestsrc gstreamer1.0-plugins-base" "alawenc gstreamer1.0-plugins-good"
  "rtppcmapay gstreamer1.0-plugins-good"
)

# GObject introspection typelibs the system python3 loads for that camera.
typelibs=(
  "Gst gir1.2-gstreamer-1.0" "GstVideo gir1.2-gst-plugins-base-1.0"
  "GstRtsp gir1.2-gst-plugins-base-1.0" "GstRtspServer gir1.2-gst-rtsp-server-1.0"
)

missing=()
for row in "${programs[@]}"; do
  set -- $row
  command -v "$1" >/dev/null 2>&1 || missing+=("program $1 (package $2)")
done
if command -v gst-inspect-1.0 >/dev/null 2>&1; then
  for row in "${elements[@]}"; do
    set -- $row
    gst-inspect-1.0 --exists "$1" 2>/dev/null || missing+=("GStreamer element $1 (package $2)")
  done
fi
if [ -x /usr/bin/python3 ]; then
  /usr/bin/python3 -c 'import gi' 2>/dev/null || missing+=("python3 module gi (package python3-gi)")
  for row in "${typelibs[@]}"; do
    set -- $row
    /usr/bin/python3 -c "import gi; gi.require_version('$1', '1.0'); from gi.repository import $1" \
      2>/dev/null || missing+=("typelib $1 (package $2)")
  done
fi
fonts=$(fc-list 2>/dev/null | wc -l)
[ "$fonts" -gt 0 ] || missing+=("a font for the test pictures' time stamps (package fonts-dejavu-core)")

if [ ${#missing[@]} -ne 0 ]; then
  echo "The test suite cannot run; missing:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  echo "scripts/install-deps.sh --test installs them." >&2
  exit 1
fi
echo "check-tools: every program, element and module the suite uses is present"
