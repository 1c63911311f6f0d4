#!/bin/sh
# The release preset's configuration: it names the maker's public key and
# refuses the development key, whose private half is in the repository, and
# it is an optimized build without the tests; test builds keep the
# development key.
#   release_build_test.sh SOURCE_DIR VPUMAKE TEST_BUILD_DIR
set -u
src=$1
vpumake=$2
testbuild=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/vorda-release-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

configure() {  # configure EXPECTED_STATUS DESCRIPTION [CMAKE ARGUMENT...]
    want=$1; what=$2; shift 2
    rm -rf "$work/build"
    (cd "$src" && cmake --preset release -B "$work/build" "$@") > "$work/out" 2>&1
    got=$?
    if [ "$want" -eq 0 ] && [ "$got" -ne 0 ] || [ "$want" -ne 0 ] && [ "$got" -eq 0 ]; then
        echo "FAIL: $what: configure ended with $got"; sed 's/^/    /' "$work/out"
        failures=$((failures + 1))
    else
        passes=$((passes + 1))
    fi
}

says() {  # says TEXT DESCRIPTION
    if tr '\n' ' ' < "$work/out" | tr -s ' ' | grep -qF -e "$1"; then
        passes=$((passes + 1))
    else
        echo "FAIL: $2: the configuration does not say '$1'"; sed 's/^/    /' "$work/out"
        failures=$((failures + 1))
    fi
}

configure 1 "no key named"
says "The release build names no public key" "a missing key is an error"
says "-DVORDA_PUBLIC_KEY_FILE=" "the error tells what to do"
configure 1 "the development key" -DVORDA_PUBLIC_KEY_FILE="$src/keys/dev.pub"
says "is the development key" "the development key refused"
cp "$src/keys/dev.pub" "$work/elsewhere.pub"
configure 1 "the development key under another name" -DVORDA_PUBLIC_KEY_FILE="$work/elsewhere.pub"
says "is the development key" "a copy of the development key refused"
configure 1 "a private key" -DVORDA_PUBLIC_KEY_FILE="$src/keys/dev.key"
says "holds a private key" "a private key refused"
configure 1 "a key file that is not there" -DVORDA_PUBLIC_KEY_FILE="$work/missing.pub"
says "does not exist" "a missing file named"

"$vpumake" keygen "$work/maker.key" "$work/maker.pub" >/dev/null
configure 0 "the maker's own key" -DVORDA_PUBLIC_KEY_FILE="$work/maker.pub"
cache=$work/build/CMakeCache.txt
for line in "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo" "BUILD_TESTING:BOOL=OFF" \
            "VORDA_PUBLIC_KEY_FILE:FILEPATH=$work/maker.pub"; do
    grep -qxF "$line" "$cache" && passes=$((passes + 1)) || { echo "FAIL: the cache lacks $line"; failures=$((failures + 1)); }
done
# Optimized: the product's sources compile with -O2 (and with the debug
# information that the installation keeps apart).
if grep '"command"' "$work/build/compile_commands.json" | grep 'src/driver/setup_run.cpp' | grep -q ' -O2 -g '; then
    passes=$((passes + 1))
else
    echo "FAIL: setup is not compiled with -O2 -g"; failures=$((failures + 1))
fi
if grep -q 'test_' "$work/build/build.ninja"; then
    echo "FAIL: the release build builds tests"; failures=$((failures + 1))
else
    passes=$((passes + 1))
fi
# A test build trusts the development key.
grep -qxF "VORDA_PUBLIC_KEY_FILE:FILEPATH=$src/keys/dev.pub" "$testbuild/CMakeCache.txt" &&
    passes=$((passes + 1)) || { echo "FAIL: the test build does not use keys/dev.pub"; failures=$((failures + 1)); }

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
