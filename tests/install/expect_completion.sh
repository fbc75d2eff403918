# What the completion tests share, sourced by each: a case and the closing tally.
# The sourcing script sets `failures=0` first.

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
