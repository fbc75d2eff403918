#!/usr/bin/env bash
# Checks the bash completion of quarnel-repair against the sample database.
# Usage: repair_completion_test.sh COMPLETION_SCRIPT BIN_DIR SAMPLE_DB_DIR
# shellcheck source=tests/install/expect_completion.sh
source "$(dirname "${BASH_SOURCE[0]}")/expect_completion.sh" "$@"

# expect WANT WORD... : completing the last WORD of quarnel-repair WORD... offers exactly
# WANT. bash splits --opt=value into the words --opt, = and value.
expect() { expect_in quarnel-repair _quarnel_repair "$@"; }

cp "$sample"/library.dbd "$scratch"/ || exit 1
mkdir "$scratch/out1" "$scratch/out2" "$scratch/other" || exit 1
cd "$scratch" || exit 1

all="--dry-run -n --json --quiet -q --clear-locks --accept-loss --orphans= --jobs= -j --progress --no-progress --help -h --version -V"
expect "$all" -
expect "--clear-locks" --cl
expect "--accept-loss" --acc
expect "$all" library -
expect "reconnect disconnect" --orphans =
expect "disconnect" --orphans = d
expect "reconnect" --orphans r
# The database name first (an option's value is no name), then a directory for OUTDIR.
expect "library" lib
expect "library" --orphans = reconnect lib
expect "out1 out2" library out
expect "other out1 out2" --orphans disconnect library o
expect "" library out1 ""
export DBDPATH=$sample
cd / || exit 1
expect "library" li

finish quarnel-repair
