#!/bin/sh
# The main job on this machine, given a build folder. It grows with the
# system: today it shows what the built programs can do.
set -eu
BUILD=$1
echo "Brannox build in $BUILD: nothing to flash yet."
