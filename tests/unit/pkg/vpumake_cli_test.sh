#!/bin/sh
# The command line of vpumake as scripts use it: every command, its exit
# status, and what it prints.
#   vpumake_cli_test.sh VPUMAKE KEYS_DIR PLATFORM SETUP UPDLINK VORDAHOST [RUNNER]
# PLATFORM is win32 or host; SETUP and UPDLINK are the programs of this build
# (setup build 1290, product version 1); RUNNER runs a Windows build.
set -u
vpumake=$1
keys=$2
platform=$3
runner=${7:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/vpumake-cli-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The Windows build gets its own copy of the keys and programs and relative
# paths, so that every path it sees is one of the current folder.
cp "$keys/dev.key" "$keys/dev.pub" "$work/"
cp "$4" "$work/setup.prg"
cp "$5" "$work/updlink.lib"
vordahost=$6
cd "$work"
failures=0
passes=0

run() { $runner "$vpumake" "$@"; }

# What a program prints, through a file rather than a pipe: a process that
# Wine starts on the way (its desktop) keeps the streams it inherited open,
# and a reader of a pipe would wait for it for ever.
output_of() {  # output_of COMMAND...: prints its output, returns its status
    status=0
    "$@" >"$work/.output" 2>&1 || status=$?
    cat "$work/.output"
    return "$status"
}

expect() {  # expect STATUS DESCRIPTION -- COMMAND...
    want=$1; what=$2; shift 3
    out=$(output_of run "$@"); got=$?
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
contains "mirror OUT_DIR" "help lists mirror"
expect 0 "one command's help" -- mirror --help
contains "--updlink N=LIBRARY" "mirror's help names --updlink"
case "$last" in *"keygen PRIVATE"*) echo "FAIL: mirror --help tells other commands"; failures=$((failures + 1)) ;; esac
expect 0 "version" -- --version
contains "vpumake 4.8.1290" "version names the build"
expect 2 "no command" --
expect 2 "unknown command" -- frobnicate
expect 2 "unknown option" -- verify x --mode 1 --bogus 1
expect 2 "missing mode" -- verify x
expect 2 "bad mode" -- verify x --mode 4
expect 2 "sign without kind" -- sign x --key dev.key
# Everything missing at once, not the first thing only.
expect 2 "mirror without arguments" -- mirror
contains "mirror needs OUT_DIR, --versions N[,N...] and --key PRIVATE" "missing arguments together"
expect 2 "pack without arguments" -- pack
contains "pack needs CONTENT, PACKAGE and --key PRIVATE" "missing arguments together"

expect 0 "keygen" -- keygen new.key new.pub
grep -q '^x=' new.key && ! grep -q '^x=' new.pub && passes=$((passes + 1)) || { echo "FAIL: key files"; failures=$((failures + 1)); }
expect 1 "public key cannot sign" -- pack new.pub p.vpu --key new.pub
# A key file is never written over, the public half never over the private one.
cp new.key new.key.before
expect 2 "keygen onto one file" -- keygen same.key same.key
contains "two different files" "equal paths refused"
[ ! -e same.key ] && passes=$((passes + 1)) || { echo "FAIL: keygen k k wrote a file"; failures=$((failures + 1)); }
expect 2 "keygen onto one file, spelled twice" -- keygen same.key ./same.key
expect 1 "keygen over an existing private key" -- keygen new.key other.pub
contains "new.key exists" "existing private key named"
expect 1 "keygen over an existing public key" -- keygen other.key new.pub
[ ! -e other.key ] && [ ! -e other.pub ] && passes=$((passes + 1)) || { echo "FAIL: a refused keygen wrote a file"; failures=$((failures + 1)); }
same new.key new.key.before "the existing private key is untouched"
# The private key is its owner's alone.
if [ "$platform" = host ]; then
    mode=$(stat -c %a new.key)
    [ "$mode" = 600 ] && passes=$((passes + 1)) || { echo "FAIL: the private key has mode $mode"; failures=$((failures + 1)); }
    [ "$(stat -c %a new.pub)" != 600 ] && passes=$((passes + 1)) || { echo "FAIL: the public key is private"; failures=$((failures + 1)); }
else
    # Windows: an access list that grants the owner alone. Wine keeps the
    # list of a file on a file system without extended attributes as the
    # file's mode and shows that mode with SYSTEM beside the owner; nobody
    # else may be in it either way.
    owner=$(output_of $runner "$vordahost" owner new.key | tr -d '\r')
    entries=$(output_of $runner "$vordahost" acl new.key | tr -d '\r')
    others=$(printf '%s\n' "$entries" | grep -v "^allow $owner 0x001F01FF " | grep -v "^allow S-1-5-18 ")
    if printf '%s\n' "$entries" | grep -q "^allow $owner 0x001F01FF " && [ -z "$others" ]; then
        passes=$((passes + 1))
    else
        echo "FAIL: the private key's access list is not its owner's alone:"; echo "$entries" | sed 's/^/    /'
        failures=$((failures + 1))
    fi
    output_of $runner "$vordahost" acl new.pub | grep -q "S-1-1-0" && passes=$((passes + 1)) || {
        echo "FAIL: the public key is not readable by everyone"; failures=$((failures + 1)); }
fi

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

# A mirror's setup packages carry the real programs of each version, checked;
# stand-ins only when a test mirror asks for them.
expect 0 "mirror with the programs of version 1" -- mirror m --versions 1 --key dev.key --platform "$platform" \
    --setup 1=setup.prg --updlink 1=updlink.lib
expect 0 "unpack the setup package" -- unpack m/setup_ed_std-50a.vpu setup.out
expect 0 "the program carries its block" -- verify setup.out --mode 2
head -c -48 setup.out > setup.bare; same setup.prg setup.bare "the setup package holds the program"
expect 0 "unpack the interface library's package" -- unpack m/updl_ed_std-50a.vpu updlink.out
head -c -48 updlink.out > updlink.bare; same updlink.lib updlink.bare "the interface library's package holds the library"
expect 1 "a version without programs" -- mirror m1 --versions 1,2 --key dev.key --platform "$platform" \
    --setup 1=setup.prg --updlink 1=updlink.lib
contains "product version 2 has no setup program and no interface library" "the missing programs named"
contains "--test-stand-ins" "the stand-ins named as the test's way out"
expect 1 "no interface library" -- mirror m1 --versions 1 --key dev.key --platform "$platform" --setup 1=setup.prg
contains "product version 1 has no interface library (--updlink 1=LIBRARY)" "the missing library named"
expect 0 "stand-ins when asked for" -- mirror m2 --versions 1,2 --key dev.key --platform "$platform" \
    --setup 1=setup.prg --test-stand-ins
expect 0 "unpack the stand-in" -- unpack m2/setup_ed_std-514.vpu standin.out
expect 0 "the stand-in carries its block" -- verify standin.out --mode 2
printf 'vorda-host\n' > hostname
expect 1 "a text as the setup program" -- mirror m3 --versions 1 --key dev.key --platform "$platform" \
    --setup 1=hostname --updlink 1=updlink.lib
contains "--setup 1=hostname: not " "the text refused"
expect 1 "the program of another version" -- mirror m3 --versions 1,2 --key dev.key --platform "$platform" \
    --setup 1=setup.prg,2=setup.prg --updlink 1=updlink.lib,2=updlink.lib
contains "--setup 2=setup.prg: is of setup build 1290, not 1300" "the other build named"
expect 1 "the programs swapped" -- mirror m3 --versions 1 --key dev.key --platform "$platform" \
    --setup 1=updlink.lib --updlink 1=setup.prg
contains "--setup 1=updlink.lib: is the interface library, not the setup program" "the library as setup refused"
contains "--updlink 1=setup.prg: is the setup program, not the interface library" "the program as library refused"
if [ "$platform" = host ]; then other=win32; else other=host; fi
expect 1 "the programs of the other platform" -- mirror m3 --versions 1 --key dev.key --platform "$other" \
    --setup 1=setup.prg --updlink 1=updlink.lib
contains "--setup 1=setup.prg: not " "the other platform's program refused"
[ ! -e m3 ] && passes=$((passes + 1)) || { echo "FAIL: a refused mirror was written"; failures=$((failures + 1)); }
expect 1 "a program for a version not served" -- mirror m4 --versions 1 --key dev.key --test-stand-ins --setup 3=setup.prg
expect 1 "a program that is not there" -- mirror m4 --versions 1 --key dev.key --test-stand-ins --setup 1=gone.bin
expect 2 "a malformed pair" -- mirror m4 --versions 1 --key dev.key --setup setup.prg
expect 2 "an unknown platform" -- mirror m4 --versions 1 --key dev.key --test-stand-ins --platform win64

# The product definition comes from beside the program or from the source
# tree it was built in, never from a path compiled into it.
mkdir elsewhere
cp "$vpumake" elsewhere/
moved=elsewhere/$(basename "$vpumake")
out=$(output_of $runner "$moved" product-files 1 pf); got=$?
[ "$got" -eq 1 ] && passes=$((passes + 1)) || { echo "FAIL: a moved vpumake found a product definition ($got)"; failures=$((failures + 1)); }
last=$(printf '%s' "$out" | tr -d '\r'); contains "give --product DIR" "the moved tool asks for --product"
cp -r "$keys/../product" elsewhere/product
out=$(output_of $runner "$moved" product-files 1 pf); got=$?
[ "$got" -eq 0 ] && passes=$((passes + 1)) || { echo "FAIL: the definition beside the program was not used ($got): $out"; failures=$((failures + 1)); }

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
