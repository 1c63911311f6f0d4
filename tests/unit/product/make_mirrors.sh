#!/bin/sh
# The mirrors the mirror test reads, made by the built vpumake:
#   make_mirrors.sh VPUMAKE KEY OUT_DIR PROGRAMS [RUNNER]   (RUNNER runs a Windows build)
# PROGRAMS: the built programs of the definition's contents.txt, as the
# tables built into the test have them (NAME=PATH,...).
set -eu
vpumake=$1
key=$2
out=$3
programs=$4
runner=${5:-}
rm -rf "$out"
mkdir -p "$out"
$runner "$vpumake" mirror "$out/mirror-1-3" --versions 1,2,3 --key "$key" --test-stand-ins \
    --program "$programs"
$runner "$vpumake" mirror "$out/mirror-2-3" --versions 2,3 --key "$key" --forbid 1290,1291 \
    --test-stand-ins --program "$programs"
