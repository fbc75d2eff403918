# What the completion tests share, sourced by each with its own arguments
# (COMPLETION_SCRIPT BIN_DIR SAMPLE_DB_DIR): the set-up, a case and the closing tally.
# The set-up sources the completion, puts BIN_DIR first on PATH, clears the database
# variables, and leaves `sample` naming the sample's directory and `scratch` an empty
# directory that is removed at exit.
# shellcheck shell=bash
set -u
# shellcheck disable=SC2034 # `sample` is for the sourcing script
comp=$1 bindir=$2 sample=$3

# shellcheck source=/dev/null
source "$comp"
PATH=$bindir:$PATH
unset DBDPATH DBFPATH CTBPATH
failures=0
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

# expect_in TOOL FUNCTION WANT WORD... : completing the last WORD of the command line
# TOOL WORD... with the completion FUNCTION offers exactly the words of WANT, in any
# order.
expect_in() {
    local tool=$1 func=$2 want=$3
    shift 3
    COMP_WORDS=("$tool" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    "$func" "$tool" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" >/dev/null
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    # shellcheck disable=SC2086 # WANT is split into its words on purpose
    want=$(printf '%s\n' $want | sort | tr '\n' ' ')
    if [[ $got != "$want" ]]; then
        echo "FAIL: $tool $* (DBDPATH=${DBDPATH-unset}, in $PWD)"
        echo "  want: $want"
        echo "  got:  $got"
        failures=$((failures + 1))
    fi
}

# finish NAME: the completion must leave the shell's options as it found them; exits
# 1 when any case failed.
finish() {
    if shopt -q nullglob; then
        echo "FAIL: nullglob left set"
        failures=$((failures + 1))
    fi
    if ((failures > 0)); then
        echo "$failures $1 completion case(s) failed"
        exit 1
    fi
    echo "$1 completion: all cases passed"
}
