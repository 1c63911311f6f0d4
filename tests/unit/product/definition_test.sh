#!/bin/sh
# The product definition's fixed rows, as both readers check them (the build's
# table generator and vpumake): row 76 of the package list belongs to no part.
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

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
