#!/usr/bin/env bash
# Checks the bash completion of quarnel-export against the sample database.
# Usage: export_completion_test.sh COMPLETION_SCRIPT BIN_DIR SAMPLE_DB_DIR
# shellcheck source=tests/install/expect_completion.sh
source "$(dirname "${BASH_SOURCE[0]}")/expect_completion.sh" "$@"

# expect WANT WORD... : completing the last WORD of quarnel-export WORD... offers exactly
# WANT. bash splits --opt=value into the words --opt, = and value, and the cases give
# them so.
expect() { expect_in quarnel-export _quarnel_export "$@"; }

cd "$sample" || exit 1

# Options and the values of --format.
all="--format= --output= --force --slots= --type= --deleted --all-slots --schema --jobs= -j --progress --no-progress --help -h --version -V"
expect "$all" -
expect "--deleted" --de
expect "--schema" --sch
expect "$all" library -
expect "jsonl csv sqlite" --format =
expect "csv" --format = c
expect "sqlite" --format = s
expect "--force" --forc
# --output takes a file name: those of the directory.
expect "library.d01 library.d02 library.dbd" --output = library.
expect "library.d01 library.d02" --output = library.d0
expect "" --slots = 1
expect "--jobs=" --jo
expect "" --jobs = 4
expect "" -j ""
# Record type names of the database on the line (from its --schema), also after a comma.
expect "BOOK BRANCH" library --type = B
expect "BOOK,PATRON" library --type = BOOK,P
expect "" --type = B
# Database names, then data file names; an option's separate value is no name.
expect "library" lib
expect "library" --deleted lib
expect "library.d01 library.d02" library ""
expect "library.d02" --type BOOK library library.d02
expect "library.d01 library.d02" -j 4 library ""
expect "" library library.d01 ""
# With --format=sqlite, data files after data files; --output's value is no name.
expect "library.d01 library.d02" --format = sqlite --output out.db library library.d01 ""
expect "library.d01 library.d02" --format=sqlite library library.d02 ""
expect "" nosuch ""
# --schema takes the database name only.
expect "library" --schema lib
expect "" --schema library ""
export DBDPATH=$sample
cd / || exit 1
expect "library" li
expect "library.d01 library.d02" --all-slots library ""

finish quarnel-export
