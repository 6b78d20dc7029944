#!/bin/sh
# Installs the Debian 12 packages the build, the tests and the programs need,
# skipping those already present. Needs root (or sudo) only when something
# is missing.
set -eu
# One package per line.
PKGS="
cmake
g++
make
pkg-config
ccache
lld
qt6-base-dev
qt6-base-dev-tools
libudev-dev
p7zip-full
iputils-ping
adb
fastboot
heimdall-flash
openssl
xvfb
xauth
libxcb1-dev
fonts-dejavu-core
"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
        || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
