# The command line and the helpers that bench/diff.sh, bench/browse.sh and
# bench/check_jobs.sh share, sourced by each.
#
# bench_options NAME DEFAULT_DIR ARGS...: sets sizes, runs, dir and build from --sizes,
# --runs, --dir and --build (defaults "128 1024", 3, DEFAULT_DIR and $root/build-bench);
# anything else, or a --runs that is not a positive number, exits 2 naming NAME.
bench_options() {
  local name=$1
  dir=$2
  shift 2
  sizes="128 1024"
  runs=3
  build="$root/build-bench"
  while [ $# -gt 0 ]; do
    case "$1" in
      --sizes) sizes="$2"; shift 2 ;;
      --runs) runs="$2"; shift 2 ;;
      --dir) dir="$2"; shift 2 ;;
      --build) build="$2"; shift 2 ;;
      *) echo "$name: unknown option $1" >&2; exit 2 ;;
    esac
  done
  [[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "$name: --runs wants a positive number" >&2; exit 2; }
}

# bench_built NAME PROGRAM...: exits 2 naming NAME unless every PROGRAM is built.
bench_built() {
  local name=$1 b
  shift
  for b in "$@"; do
    [ -x "$b" ] || { echo "$name: $b is not built" >&2; exit 2; }
  done
}

# median: the median of the numbers on standard input (between the middle two for an
# even count).
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
