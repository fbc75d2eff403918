#!/usr/bin/env bash
# How quarnel-check scales with --jobs: on the benchmark database of the largest size
# (quarnel_benchgen), warm page cache, output to /dev/null, the median wall and CPU time
# (user plus system), throughput in MB (10^6 bytes) of data file per second, speed-up
# over --jobs=1 and peak resident memory of `quarnel-check -q --jobs=N bench` for N = 1,
# 2, 4 and 8 (as far as the CPU affinity has processors), beside `dd bs=64k` of the same
# file to /dev/null; then the targets: 2 jobs at least 1.6 times the throughput of
# --jobs=1, 4 jobs at least 2.5 times, and the memory a job adds (at most 16 MiB).
# The runs of the different numbers alternate, so that a busy moment falls on all alike.
#
#   bench/check_jobs.sh [--sizes "128 1024"] [--runs 3] [--dir DIR] [--build DIR]
#                       [--before PATH]
#
# --before PATH also times another quarnel-check binary (the build before --jobs, which
# runs on one thread) beside --jobs=1: the single-threaded path must stay within 5% of it.
# The build directory (default build-bench) must hold quarnel-check and quarnel_benchgen
# (cmake -DQUARNEL_BENCH=ON). Files go to DIR (default ${TMPDIR:-/tmp}/quarnel-bench-jobs)
# and are removed at the end.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
before=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --before) before="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
source "$here/options.sh"
bench_options check_jobs.sh "${TMPDIR:-/tmp}/quarnel-bench-jobs" "${args[@]+"${args[@]}"}"
check="$build/quarnel-check"
gen="$build/bench/quarnel_benchgen"
bench_built check_jobs.sh "$check" "$gen"
[ -z "$before" ] || bench_built check_jobs.sh "$before"
mkdir -p "$dir"
trap 'rm -rf "$dir"' EXIT

# measure CMD...: wall seconds, CPU seconds and peak RSS (KiB) of one run; the checker
# exits 0 on the benchmark database (its findings are warnings).
measure() {
  local t0 t1 rc=0
  t0=$(date +%s%N)
  /usr/bin/time -f '%M %U %S' -o "$dir/rss" "$@" >/dev/null 2>"$dir/err" || rc=$?
  t1=$(date +%s%N)
  if [ "$rc" != 0 ]; then
    echo "check_jobs.sh: '$*' exited with status $rc" >&2
    tail -3 "$dir/err" >&2
    exit 1
  fi
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
  read -r rss cpu < <(tail -1 "$dir/rss" | awk '{ print $1, $2 + $3 }')
}
verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo "NOT met"; fi; }

size=$(echo "$sizes" | tr ' ' '\n' | grep . | sort -g | tail -1)
cpus=$(nproc)
jobs=()
for n in 1 2 4 8; do [ "$n" -le "$cpus" ] && jobs+=("$n"); done
"$gen" "$dir" "$size" >/dev/null
file="$dir/bench.d01"
bytes=$(stat -c %s "$file")
cd "$dir"
unset DBDPATH DBFPATH CTBPATH
labels=("dd bs=64k")
[ -z "$before" ] || labels+=("before")
for n in "${jobs[@]}"; do labels+=("--jobs=$n"); done
declare -A wall cpu_of peak
cat bench.dbd bench.d01 >/dev/null
for ((r = 0; r < runs; r++)); do
  for l in "${labels[@]}"; do
    case "$l" in
      "dd bs=64k") measure dd if=bench.d01 of=/dev/null bs=64k status=none ;;
      before) measure "$before" -q --no-progress bench ;;
      *) measure "$check" -q --no-progress "$l" bench ;;
    esac
    wall[$l]="${wall[$l]-} $secs"
    cpu_of[$l]="${cpu_of[$l]-} $cpu"
    peak[$l]="${peak[$l]-} $rss"
  done
done

echo "   $size MiB data file ($bytes bytes), $cpus processors in the CPU affinity, medians of $runs runs"
printf '   %-28s %9s %9s %9s %9s %10s\n' command wall_s cpu_s MB/s vs_jobs1 rss_MiB
declare -A med
for l in "${labels[@]}"; do
  med[$l]=$(echo "${wall[$l]}" | median)
done
for l in "${labels[@]}"; do
  w=${med[$l]} c=$(echo "${cpu_of[$l]}" | median)
  m=$(echo "${peak[$l]}" | tr ' ' '\n' | grep . | sort -g | tail -1)
  name="quarnel-check -q $l"
  [ "$l" = "dd bs=64k" ] && name="dd bs=64k of=/dev/null"
  [ "$l" = before ] && name="quarnel-check -q (before)"
  awk -v n="$name" -v w="$w" -v c="$c" -v b="$bytes" -v one="${med[--jobs=1]}" -v m="$m" \
    'BEGIN { printf "   %-28s %9.3f %9.3f %9.0f %8.2fx %10.1f\n", n, w, c, b / w / 1e6, one / w, m / 1024 }'
done
rss_of() { echo "${peak[$1]}" | tr ' ' '\n' | grep . | sort -g | tail -1; }
for n in 2 4; do
  l="--jobs=$n"
  [ -n "${med[$l]-}" ] || continue
  want=$([ "$n" = 2 ] && echo 1.6 || echo 2.5)
  s=$(awk -v a="${med[--jobs=1]}" -v b="${med[$l]}" 'BEGIN { printf "%.2f", a / b }')
  printf '   %-66s %8s  %s\n' "$n jobs at least ${want}x the throughput of --jobs=1" "${s}x" \
    "$(verdict "$s >= $want")"
done
for n in "${jobs[@]}"; do
  [ "$n" = 1 ] && continue
  l="--jobs=$n"
  a=$(awk -v a="$(rss_of --jobs=1)" -v b="$(rss_of "$l")" -v n="$n" \
    'BEGIN { printf "%.1f", (b - a) / 1024 / n }')
  printf '   %-66s %8s  %s\n' "memory added by a job at --jobs=$n (at most 16 MiB)" "$a MiB" \
    "$(verdict "$a <= 16")"
done
if [ -n "$before" ]; then
  p=$(awk -v a="${med[before]}" -v b="${med[--jobs=1]}" 'BEGIN { printf "%+.1f", (b / a - 1) * 100 }')
  printf '   %-66s %8s  %s\n' "--jobs=1 wall time within 5% of the build before" "$p%" \
    "$(verdict "$p <= 5")"
fi
