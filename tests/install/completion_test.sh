#!/usr/bin/env bash
# Checks the bash completion of quarnel against the sample database.
# Usage: completion_test.sh COMPLETION_SCRIPT QUARNEL_BIN_DIR SAMPLE_DB_DIR [CHECK_COMPLETION_SCRIPT]
# shellcheck source=tests/install/expect_completion.sh
source "$(dirname "${BASH_SOURCE[0]}")/expect_completion.sh" "$@"

# expect WANT WORD... : completing the last WORD of quarnel WORD... offers exactly WANT.
expect() { expect_in quarnel _quarnel "$@"; }

cd "$sample" || exit 1

# Options, before and after names.
expect "-x -f -h -r --help --version" -
expect "-x -f -h -r --help --version" -x -
expect "--help --version" --
expect "--version" --v
expect "-r" -r
expect "" -r5
expect "-h" library -h

# Database names: dictionaries in the current directory, then in DBDPATH's first
# directory; an absolute name ignores DBDPATH.
expect "library" lib
expect "" nosuch
# A directory named like a dictionary is a directory to descend into, not a database.
mkdir -p "$scratch/fake.dbd"
cd "$scratch" || exit 1
expect "fake.dbd/" fake
cd "$sample" || exit 1
export DBDPATH="$sample;/nonexistent"
cd / || exit 1
expect "library" li
expect "$sample/library" "$sample/lib"
export DBDPATH=/nonexistent
expect "" li
expect "$sample/library" "$sample/lib"

# Data file names, from the tool's own listing: the key file library.k01 is no data file.
unset DBDPATH
cd "$sample" || exit 1
expect "library.d01 library.d02" library ""
expect "library.d01 library.d02" -x library library.d
expect "library.d02" -r3 library library.d02
# Once the data file is on the line, nothing more is offered.
expect "" library library.d01 ""
expect "" library library.d01 library.d
expect "" nosuch ""
export DBDPATH=$sample
cd / || exit 1
expect "library.d01 library.d02" library ""
expect "library.d01 library.d02" "$sample/library" ""
export DBDPATH=/nonexistent
expect "" library ""

# quarnel-check's completion, when its script is the fourth argument.
if [[ -n ${4-} ]]; then
    # shellcheck source=/dev/null
    source "$4"
    # expect_check WANT WORD... : as expect, for quarnel-check WORD...
    expect_check() { expect_in quarnel-check _quarnel_check "$@"; }
    unset DBDPATH
    cd "$sample" || exit 1
    expect_check "--json" --js
    expect_check "--max-findings=" --max
    expect_check "--progress" --pro
    expect_check "--json --max-findings= --strict --ignore= --quiet -q --jobs= -j --progress --no-progress --help -h --version -V" -
    expect_check "--strict" --st
    expect_check "--ignore=set-loop --ignore=set-last" --ignore=set-l
    expect_check "--ignore=slot-locked,chain-live-link --ignore=slot-locked,chain-loop --ignore=slot-locked,chain-lost" --ignore=slot-locked,chain-l
    expect_check "slot-type slot-file slot-dba slot-locked" --ignore slot-
    expect_check "file-geometry file-next-slot file-short file-trailing" --ignore = file-
    expect_check "library" --ignore slot-locked lib
    expect_check "library.d01 library.d02" --ignore=slot-locked library ""
    expect_check "library" lib
    expect_check "library" --json lib
    expect_check "library.d01 library.d02" library ""
    expect_check "library.d02" library library.d01 library.d02
    expect_check "library.d01 library.d02" --max-findings 3 library ""
    expect_check "library.d01 library.d02" -- library ""
    expect_check "" nosuch ""
    export DBDPATH=$sample
    cd / || exit 1
    expect_check "library" li
    expect_check "library.d01 library.d02" library library.d
    unset DBDPATH
fi

finish quarnel
