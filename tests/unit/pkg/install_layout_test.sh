#!/bin/sh
# What "cmake --install" lays out for a package: the deliverables and the
# mirror tool, stripped and naming their debug information, which lies apart
# in debug/; none of the test tools.
#   install_layout_test.sh BUILD_DIR PLATFORM OBJDUMP   (PLATFORM host or win32)
set -u
build=$1
platform=$2
objdump=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/vorda-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }

if [ "$platform" = win32 ]; then
    setup=bin/setup.exe; library=bin/updlink.dll; tool=bin/vordamirror.exe
else
    setup=bin/setup; library=lib/libupdlink.so; tool=bin/vordamirror
fi
cmake --install "$build" --prefix "$work/all" > "$work/out" 2>&1 || { fail "the install failed"; cat "$work/out"; }
expected=$(printf '%s\n' "$setup" "$library" "$tool" "debug/${setup#bin/}.debug" \
    "debug/${library#*/}.debug" "debug/${tool#bin/}.debug" | sort)
found=$(cd "$work/all" && find . -type f | sed 's|^\./||' | sort)
[ "$found" = "$expected" ] && pass || { fail "the layout is not the expected one:"; echo "$found" | sed 's/^/    /'; }
for file in "$setup" "$library" "$tool"; do
    sections=$("$objdump" -h "$work/all/$file")
    case "$sections" in *.debug_info*) fail "$file keeps its debug information" ;; *) pass ;; esac
    case "$sections" in *.gnu_debuglink*) pass ;; *) fail "$file does not name its debug information" ;; esac
    debug=$work/all/debug/${file#*/}.debug
    "$objdump" -h "$debug" | grep -q '\.debug_info' && pass || fail "$debug holds no debug information"
done
grep -q "VordaBuildMark:setup:" "$work/all/$setup" && pass || fail "the stripped setup lost its build mark"
# A package of the product takes the deliverables alone.
cmake --install "$build" --prefix "$work/product" --component product > "$work/out" 2>&1 || fail "the product component failed"
found=$(cd "$work/product" && find . -type f | sed 's|^\./||' | sort)
[ "$found" = "$(printf '%s\n' "$setup" "$library" | sort)" ] && pass || { fail "the product component holds more:"; echo "$found" | sed 's/^/    /'; }

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
