#!/bin/sh
# The product definition's fixed rows, as both readers check them (the build's
# table generator and vpumake): row 76 of the package list belongs to no part;
# and the real contents of contents.txt, which both take the same bytes from.
#   definition_test.sh PYTHON GEN_PRODUCT VPUMAKE PRODUCT_DIR
set -u
python=$1
gen=$2
vpumake=$3
product=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/product-definition-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

# check DESCRIPTION WANT: both readers accept (0) or refuse (1) $work/def
check() {
    "$python" "$gen" "$work/def" 1 --check >"$work/gen.out" 2>&1; got_gen=$?
    "$vpumake" product-files 1 "$work/files" --product "$work/def" >"$work/vpumake.out" 2>&1
    got_vpumake=$?
    for got in $got_gen $got_vpumake; do
        [ "$got" -eq 0 ] && outcome=0 || outcome=1
        if [ "$outcome" -ne "$2" ]; then
            echo "FAIL: $1: exit $got"; cat "$work/gen.out" "$work/vpumake.out" | sed 's/^/    /'
            failures=$((failures + 1))
        else
            passes=$((passes + 1))
        fi
    done
}

# with_row76 PART / with_row75 PART: the definition with that part column
with_row() {
    rm -rf "$work/def" "$work/files"
    cp -r "$product" "$work/def"
    sed -i "s/^$1\( *[A-Za-z0-9_]* *\)[^ #]*/$1\1$2/" "$work/def/packages.txt"
}

with_row 76 -;   check "row 76 without a part" 0
with_row 76 npd; check "row 76 in the npd part, which has no packages" 1
with_row 75 -;   check "a news row without a part" 1

# with_contents TEXT: the definition with that contents.txt, and three files
# beside it
with_contents() {
    rm -rf "$work/def" "$work/files"
    cp -r "$product" "$work/def"
    printf 'first\n' >"$work/def/one.bin"
    printf 'second version\n' >"$work/def/two.bin"
    printf 'third\n' >"$work/def/three.bin"
    printf "$1" >"$work/def/contents.txt"
}

# same_bytes DESCRIPTION VERSION FILE: vpumake's readme.txt of that version is
# FILE, and the table the build generates for it has FILE's size and digest
same_bytes() {
    rm -rf "$work/files"
    "$vpumake" product-files "$2" "$work/files" --product "$work/def" >/dev/null 2>&1
    "$python" "$gen" "$work/def" "$2" --tables "$work/tables.cpp" >/dev/null 2>&1
    size=$(wc -c <"$work/def/$3")
    digest=$(md5sum "$work/def/$3" | cut -c1-32 | tr a-f A-F | sed 's/\(..\)/0x\1, /g; s/, $//')
    if cmp -s "$work/files/ROPATH/readme.txt" "$work/def/$3" &&
        grep -F '{"%ROPATH%\\", "readme.txt", ' "$work/tables.cpp" | grep -F ", $size, " | grep -qF "{$digest}"; then
        passes=$((passes + 1))
    else
        echo "FAIL: $1"
        failures=$((failures + 1))
    fi
}

readme='%%ROPATH%%\\ readme.txt'
with_contents "$readme 1 one.bin\n$readme 2 two.bin\n$readme 3 three.bin\n"
check "a file with real contents in each of its versions" 0
same_bytes "version 1 of a file with real contents" 1 one.bin
same_bytes "version 2 of a file with real contents" 2 two.bin
with_contents "$readme 1 one.bin\n$readme 2 two.bin\n"
check "real contents without one for a change" 1
with_contents "$readme 1 one.bin\n$readme 2 two.bin\n$readme 3 missing.bin\n"
check "real contents from a file that is not there" 1
with_contents '%%ROPATH%%\\ Lumen4h.dll 1 one.bin\n%%ROPATH%%\\ Lumen4h.dll 2 two.bin\n%%ROPATH%%\\ Lumen4h.dll 3 three.bin\n'
check "real contents for a file that carries a made version" 1

# same_program DESCRIPTION: with a program handed in, vpumake's zohShell.dll
# is that program, and the generated table has its size and digest and no
# file version
same_program() {
    rm -rf "$work/files"
    printf 'a built program\n' >"$work/program.bin"
    "$vpumake" product-files 1 "$work/files" --product "$work/def" \
        --program "com_server=$work/program.bin" >/dev/null 2>&1
    "$python" "$gen" "$work/def" 1 --tables "$work/tables.cpp" \
        --program "com_server=$work/program.bin" >/dev/null 2>&1
    size=$(wc -c <"$work/program.bin")
    digest=$(md5sum "$work/program.bin" | cut -c1-32 | tr a-f A-F | sed 's/\(..\)/0x\1, /g; s/, $//')
    if cmp -s "$work/files/ROPATH/zohShell.dll" "$work/program.bin" &&
        grep -F '{"%ROPATH%\\", "zohShell.dll", ' "$work/tables.cpp" | grep -F ", $size, " |
        grep -F "{$digest}" | grep -qF ", 0x00000000, 0x00000000, "; then
        passes=$((passes + 1))
    else
        echo "FAIL: $1"
        failures=$((failures + 1))
    fi
}

shell='%%ROPATH%%\\ zohShell.dll'
with_contents "$readme 1 one.bin\n$readme 2 two.bin\n$readme 3 three.bin\n$shell program com_server\n"
check "a built program beside real contents" 0
same_program "a built program handed in"
with_contents "$shell program com-server\n"
check "a program name that is not a plain name" 1
with_contents "$shell program com_server\n$shell program regsvr\n"
check "a row given two programs" 1
with_contents "$readme 1 one.bin\n$readme program com_server\n$readme 2 two.bin\n$readme 3 three.bin\n"
check "a row given real contents and a program" 1

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
