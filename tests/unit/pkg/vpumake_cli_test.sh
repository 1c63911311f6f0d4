#!/bin/sh
# The command line of vpumake as scripts use it: every command, its exit
# status, and what it prints.
#   vpumake_cli_test.sh VPUMAKE KEYS_DIR [RUNNER]   (RUNNER runs a Windows build)
set -u
vpumake=$1
keys=$2
runner=${3:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/vpumake-cli-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The Windows build gets its own copy of the keys and relative paths, so that
# every path it sees is one of the current folder.
cp "$keys/dev.key" "$keys/dev.pub" "$work/"
cd "$work"
failures=0
passes=0

run() { $runner "$vpumake" "$@"; }

expect() {  # expect STATUS DESCRIPTION -- COMMAND...
    want=$1; what=$2; shift 3
    out=$(run "$@" 2>&1); got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL: $what: exit $got, expected $want"; echo "$out" | sed 's/^/    /'
        failures=$((failures + 1))
    else
        passes=$((passes + 1))
    fi
    last=$(printf '%s' "$out" | tr -d '\r')
}

contains() {  # contains TEXT DESCRIPTION
    case "$last" in
        *"$1"*) passes=$((passes + 1)) ;;
        *) echo "FAIL: $2: output lacks '$1'"; echo "$last" | sed 's/^/    /'; failures=$((failures + 1)) ;;
    esac
}

same() {  # same A B DESCRIPTION
    if cmp -s "$1" "$2"; then passes=$((passes + 1)); else echo "FAIL: $3"; failures=$((failures + 1)); fi
}

expect 0 "help" -- --help
contains "keygen PRIVATE PUBLIC" "help lists keygen"
expect 2 "no command" --
expect 2 "unknown command" -- frobnicate
expect 2 "unknown option" -- verify x --mode 1 --bogus 1
expect 2 "missing mode" -- verify x
expect 2 "bad mode" -- verify x --mode 4
expect 2 "sign without kind" -- sign x --key dev.key

expect 0 "keygen" -- keygen new.key new.pub
grep -q '^x=' new.key && ! grep -q '^x=' new.pub && passes=$((passes + 1)) || { echo "FAIL: key files"; failures=$((failures + 1)); }
expect 1 "public key cannot sign" -- pack new.pub p.vpu --key new.pub

printf 'line one\r\nline two\r\n' > text.def
expect 0 "sign text" -- sign text.def --key dev.key --kind text
expect 0 "verify text mode 2" -- verify text.def --mode 2; contains "OK" "verify prints OK"
expect 1 "verify text mode 3" -- verify text.def --mode 3; contains "0x2000000B ERR_BAD_SIGNATURE" "code and name"
expect 1 "other key" -- verify text.def --mode 2 --key new.pub
printf ';;comment\r\n file\r\n' > list.def
expect 0 "sign md5" -- sign list.def --kind md5 --prefix ';'
expect 0 "verify md5 with prefix" -- verify list.def --mode 3 --prefix ';'
expect 0 "mode 0 on a missing file" -- verify missing.bin --mode 0
expect 1 "mode 1 on a missing file" -- verify missing.bin --mode 1; contains "0x00000002" "missing file code"

head -c 300000 "$vpumake" > old.bin
{ head -c 100000 old.bin; printf 'inserted bytes of the new version'; tail -c +100001 old.bin | head -c 150000; } > new.bin
expect 0 "pack" -- pack old.bin old.vpu --key dev.key
expect 0 "verify package" -- verify old.vpu --mode 2
expect 0 "dump package" -- dump old.vpu; contains "full package: content length 300000" "dump header"
contains "block: bin (MRKSignd)" "dump kind"; contains "verdict: OK" "dump verdict"
expect 0 "unpack" -- unpack old.vpu old.out; same old.bin old.out "unpack gives the content"
expect 0 "pack again" -- pack old.bin old2.vpu --key dev.key
head -c -48 old.vpu > a; head -c -48 old2.vpu > b; same a b "packing is deterministic up to the signature"

expect 0 "diff" -- diff old.bin new.bin d.vpu --key dev.key; contains "copies" "diff statistics"
expect 0 "verify diff" -- verify d.vpu --mode 2
expect 0 "dump diff" -- dump d.vpu; contains "diff package: old length 300000" "dump diff header"
expect 0 "patch" -- patch old.bin d.vpu new.out; same new.bin new.out "patch gives the new content"
expect 1 "patch with another key" -- patch old.bin d.vpu other.out --key new.pub
expect 1 "patch onto the wrong content" -- patch new.bin d.vpu wrong.out
# The diff's own block counts, not only the signature it carries: without a
# block, or with another maker's, it is not applied.
head -c -48 d.vpu > unsigned.vpu
expect 1 "patch with an unsigned diff" -- patch old.bin unsigned.vpu unsigned.out
contains "the diff package does not verify" "unsigned diff refused"
cp unsigned.vpu resigned.vpu
expect 0 "sign with another key" -- sign resigned.vpu --key new.key --kind bin
expect 1 "patch with another maker's diff" -- patch old.bin resigned.vpu resigned.out
[ ! -e unsigned.out ] && [ ! -e resigned.out ] && passes=$((passes + 1)) || { echo "FAIL: refused diffs wrote output"; failures=$((failures + 1)); }

{ printf 'DB'; printf 'x%.0s' $(seq 1 50) | gzip -9 -c | tail -c +11; } > db.bin
expect 0 "expand" -- expand db.bin db.exp
expect 0 "collapse" -- collapse db.exp db.out; same db.bin db.out "collapse gives the database"
printf 'junk' > junk.exp
expect 1 "collapse junk" -- collapse junk.exp junk.out

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
