#!/usr/bin/env bash
# Scaling of quarnel-export with --jobs: on one generated database (1 GiB unless told
# otherwise), warm cache, the median wall and CPU time, throughput (MB of data file per
# second), peak resident memory and speed-up over --jobs=1 of JSON Lines and of the CSV
# of one record type (ITEM, the most frequent), each to /dev/null and to a file, and of
# the SQLite copy, at 1, 2, 4 and 8 jobs (as far as the machine has processors), beside
# dd bs=64k of=/dev/null of the same file; then the targets, and for the SQLite copy the
# share of its CPU time spent inside SQLite (perf, when it is installed and allowed).
#
#   bench/jobs.sh [--size MiB] [--runs N] [--dir DIR] [--build DIR]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
size=1024
runs=5
dir="${TMPDIR:-/tmp}/quarnel-bench-jobs"
build="$root/build-bench"
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --dir) dir="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "bench/jobs.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
dir=$(realpath -m "$dir")
build=$(realpath -m "$build")
case "$dir/" in "$root"/*) echo "bench/jobs.sh: --dir must lie outside the source tree" >&2; exit 2 ;; esac

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARNEL_BENCH=ON -DQUARNEL_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target quarnel-export quarnel_benchgen >/dev/null
exporter="$build/quarnel-export"
tmp=$(mktemp -d)
made=0
cleanup() { cd /; rm -rf "$tmp"; if [ "$made" = 1 ]; then rm -rf "$dir"; fi; }
trap cleanup EXIT
if [ ! -f "$dir/bench.d01" ]; then
  mkdir -p "$dir"
  made=1
  "$build/bench/quarnel_benchgen" "$dir" "$size" >/dev/null
fi
cd "$dir"
unset DBDPATH DBFPATH CTBPATH
bytes=$(stat -c %s bench.d01)
cat bench.d01 >/dev/null

# measure OUT CMD...: runs CMD with standard output to OUT; sets secs, cpu, rss (KiB).
measure() {
  local out=$1 t0 t1
  shift
  t0=$(date +%s%N)
  /usr/bin/time -f '%M %U %S' -o "$tmp/rss" "$@" >"$out" 2>"$tmp/err" || {
    echo "bench/jobs.sh: '$*' failed:" >&2; tail -3 "$tmp/err" >&2; exit 1; }
  t1=$(date +%s%N)
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
  read -r rss cpu < <(tail -1 "$tmp/rss" | awk '{ print $1, $2 + $3 }')
}
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

cores=$(nproc)
jobs_list=""
for j in 1 2 4 8; do [ "$j" -le "$cores" ] && jobs_list="$jobs_list $j"; done
run_case() {
  local label=$1 j=$2
  case "$label" in
    "jsonl > /dev/null") measure /dev/null "$exporter" --no-progress -j "$j" bench bench.d01 ;;
    "jsonl > file") measure "$tmp/out" "$exporter" --no-progress -j "$j" bench bench.d01 ;;
    "csv ITEM > /dev/null") measure /dev/null "$exporter" --no-progress -j "$j" --format=csv --type=ITEM bench bench.d01 ;;
    "csv ITEM > file") measure "$tmp/out" "$exporter" --no-progress -j "$j" --format=csv --type=ITEM bench bench.d01 ;;
    "sqlite") measure /dev/null "$exporter" --no-progress -j "$j" --format=sqlite --output="$tmp/out.sqlite" --force bench ;;
  esac
  rm -f "$tmp/out" "$tmp/out.sqlite"
}
labels=("jsonl > /dev/null" "jsonl > file" "csv ITEM > /dev/null" "csv ITEM > file" "sqlite")

echo "== quarnel-export --jobs on $dir/bench.d01 ($bytes bytes), $cores processors, medians of $runs runs"
declare -A ts cs rs
for ((r = 0; r < runs; r++)); do
  measure /dev/null dd if=bench.d01 of=/dev/null bs=64k
  ts[dd]+=" $secs"; cs[dd]+=" $cpu"; rs[dd]+=" $rss"
  for l in "${labels[@]}"; do
    for j in $jobs_list; do
      run_case "$l" "$j"
      ts[$l,$j]+=" $secs"; cs[$l,$j]+=" $cpu"; rs[$l,$j]+=" $rss"
    done
  done
done
row() {
  local name=$1 key=$2 base=$3 t c m
  t=$(echo "${ts[$key]}" | median); c=$(echo "${cs[$key]}" | median)
  m=$(echo "${rs[$key]}" | tr ' ' '\n' | grep . | sort -g | tail -1)
  printf '   %-26s %8.3f s %8.2f s %9.0f MB/s %8.1f MiB %7s\n' "$name" "$t" "$c" \
    "$(awk -v b="$bytes" -v t="$t" 'BEGIN { print b / t / 1e6 }')" \
    "$(awk -v k="$m" 'BEGIN { print k / 1024 }')" \
    "$(if [ -n "$base" ]; then awk -v a="$base" -v t="$t" 'BEGIN { printf "%.2fx", a / t }'; fi)"
}
printf '   %-26s %10s %10s %14s %12s %7s\n' "command" "wall" "CPU" "throughput" "peak RSS" "speed-up"
row "dd bs=64k" dd ""
declare -A one
for l in "${labels[@]}"; do
  one[$l]=$(echo "${ts[$l,1]}" | median)
  for j in $jobs_list; do row "$l -j $j" "$l,$j" "${one[$l]}"; done
done

echo
echo "== targets (output to /dev/null)"
verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo "NOT met"; fi; }
for l in "jsonl > /dev/null" "csv ITEM > /dev/null"; do
  for jt in "2 1.8" "4 3.2"; do
    set -- $jt
    [ "$1" -le "$cores" ] || continue
    sp=$(awk -v a="${one[$l]}" -v t="$(echo "${ts[$l,$1]}" | median)" 'BEGIN { printf "%.2f", a / t }')
    printf '   %-48s %6sx  %s\n' "$l, -j $1: at least $2 x -j 1" "$sp" "$(verdict "$sp >= $2")"
  done
done
# What the growth over -j 1 is at each number of jobs, for the bound of 16 MiB a job.
for l in "${labels[@]}"; do
  m1=$(echo "${rs[$l,1]}" | tr ' ' '\n' | grep . | sort -g | tail -1)
  for j in $jobs_list; do
    [ "$j" -gt 1 ] || continue
    mj=$(echo "${rs[$l,$j]}" | tr ' ' '\n' | grep . | sort -g | tail -1)
    g=$(awk -v a="$m1" -v b="$mj" -v j="$j" 'BEGIN { printf "%.1f", (b - a) / 1024 / j }')
    printf '   %-48s %6s MiB a job  %s\n' "$l, -j $j: growth over -j 1" "$g" "$(verdict "$g <= 16")"
  done
done

# The SQLite copy's time inside SQLite, from a profile of one run with -j 1.
if command -v perf >/dev/null && perf record -q -o "$tmp/perf.data" -g -- true >/dev/null 2>&1; then
  perf record -q -o "$tmp/perf.data" -- "$exporter" --no-progress -j 1 --format=sqlite \
    --output="$tmp/out.sqlite" --force bench >/dev/null 2>&1
  share=$(perf report -i "$tmp/perf.data" --stdio --sort dso 2>/dev/null |
    awk '/libsqlite3/ { gsub("%", "", $1); s += $1 } END { printf "%.0f", s }')
  echo "   sqlite -j 1: ${share}% of its samples inside libsqlite3 (perf, by shared object)"
  rm -f "$tmp/out.sqlite"
else
  echo "   (perf is not there or not allowed: the share of time inside SQLite is not measured)"
fi
