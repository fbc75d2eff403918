#!/usr/bin/env bash
# Checks the bash completion of quarnel-diff against the sample database.
# Usage: diff_completion_test.sh COMPLETION_SCRIPT BIN_DIR SAMPLE_DB_DIR
# shellcheck source=tests/install/expect_completion.sh
source "$(dirname "${BASH_SOURCE[0]}")/expect_completion.sh" "$@"

# expect WANT WORD... : completing the last WORD of quarnel-diff WORD... offers exactly
# WANT. bash splits --opt=value into the words --opt, = and value.
expect() { expect_in quarnel-diff _quarnel_diff "$@"; }

cp "$sample"/library.dbd "$scratch"/ || exit 1
mkdir "$scratch/old1" "$scratch/old2" "$scratch/new" || exit 1
cd "$scratch" || exit 1

all="--json --quiet -q --summary --type= --ignore-pointers --ignore-times --ignore-locks --ignore-deleted --progress --no-progress --help -h --version -V"
expect "$all" -
expect "--ignore-pointers --ignore-times --ignore-locks --ignore-deleted" --ig
expect "$all" library -
# The database name first (a --type value is no name), then the two directories.
expect "library" lib
expect "library" --type = BOOK lib
expect "" --type = B
expect "old1 old2" library old
expect "new" library old1 n
expect "" library old1 new ""
export DBDPATH=$sample
cd / || exit 1
expect "library" li

finish quarnel-diff
