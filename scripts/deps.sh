#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; does nothing when all are there.
set -euo pipefail
PKGS="g++ cmake ninja-build make pkg-config ccache libsdl2-dev libtoml11-dev libfmt-dev libstb-dev libpng-dev libjpeg62-turbo-dev libxxhash-dev zlib1g-dev \
 libwebp-dev libzstd-dev liblzma-dev libflac-dev libzip-dev libgtest-dev libgmock-dev libbenchmark-dev \
 libgl-dev libegl-dev libopengl-dev xvfb xauth libgl1-mesa-dri libegl-mesa0 libglx-mesa0 mesa-utils xdotool x11-apps x11-utils evilwm \
 gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu xdelta3 tcc python3 mame-tools clang libclang-rt-14-dev lld"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get install -y -qq --no-install-recommends $missing ||
  { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends $missing; }
