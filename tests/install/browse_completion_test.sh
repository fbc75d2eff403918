#!/usr/bin/env bash
# Checks the bash completion of quarnel-browse against the sample database.
# Usage: browse_completion_test.sh COMPLETION_SCRIPT BIN_DIR SAMPLE_DB_DIR
# shellcheck source=tests/install/expect_completion.sh
source "$(dirname "${BASH_SOURCE[0]}")/expect_completion.sh" "$@"

# expect WANT WORD... : completing the last WORD of quarnel-browse WORD... offers exactly
# WANT. bash splits --opt=value into the words --opt, = and value.
expect() { expect_in quarnel-browse _quarnel_browse "$@"; }

cp "$sample"/library.dbd "$scratch"/ || exit 1
mkdir "$scratch/copies" "$scratch/empty" || exit 1
cp "$sample"/library.dbd "$scratch/copies/" || exit 1
cd "$scratch" || exit 1

all="--port= --bind= --open --plan= --jobs= -j --progress --no-progress --help -h --version -V"
expect "$all" -
expect "--port= --plan= --progress" --p
expect "--plan=" --pl
expect "--no-progress" --n
expect "$all" library -
expect "" -- -
# A port is never completed; an address only as the loopback one, in both spellings.
expect "" --port =
expect "" --port = 80
expect "" --port 80
expect "" --port=8
expect "127.0.0.1" --bind =
expect "127.0.0.1" --bind = 127.0
expect "127.0.0.1" --bind ""
expect "" --bind = 10
expect "--bind=127.0.0.1" --bind=1
# A plan is any file, in both spellings; its value is no database name.
expect "library.dbd" --plan = lib
expect "library.dbd" --plan lib
expect "copies/library.dbd" --plan = copies/l
expect "--plan=library.dbd" --plan=lib
expect "library" --plan = x.jsonl lib
# One database name (an option's value is no name), dictionaries and directories.
expect "library" lib
expect "copies/" co
expect "copies/library" copies/
expect "library" --port = 8080 lib
expect "library" --bind 127.0.0.1 --open lib
expect "library" -- li
expect "" library ""
expect "" --port = 8080 library li
expect "$scratch/library" "$scratch/li"
# shellcheck disable=SC2088 # the completion expands the typed tilde itself
HOME=$scratch expect "$scratch/library" "~/li"
# DBDPATH's first directory instead of the current one.
export DBDPATH=$scratch/empty
expect "" li
export DBDPATH="$sample;$scratch/empty"
cd / || exit 1
expect "library" li
export DBDPATH="$scratch/empty;$sample"
expect "" li

finish quarnel-browse
