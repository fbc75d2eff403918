#!/usr/bin/env bash
# Benchmark of quarnel against xxd, and of quarnel-check and quarnel-export (JSON Lines)
# against quarnel -f.
#
# Builds quarnel (Release) and the database generator, writes a database of each
# chosen size into a scratch directory, and times on the same data file, each with
# its output to /dev/null: quarnel with no option, -x, -f and -h, and xxd. Prints for
# each command its median wall time (and CPU time, user plus system), its throughput
# in MB (10^6 bytes) of data file per second, its ratio to xxd's throughput and its
# peak resident memory; then, over the sizes, the time per MiB of data file, and the
# targets of the performance work. quarnel-check (-q, every data file) is timed on the
# same database beside them, with its peak memory against its bound of 64 MiB plus 16
# bytes per member pointer (the count comes from its JSON summary). quarnel-export is
# timed writing JSON Lines, writing the SQLite file (--format=sqlite), and the way a user
# gets an SQLite file without it: the CSV of every record type, each loaded with
# sqlite3's .import (needs sqlite3). quarnel-repair (-q, into a fresh directory) is timed
# beside cp of the same files on the consistent database, and on a damaged copy of it
# (quarnel_benchgen --faults 1: 1% of the set occurrences and of the deleted slots
# damaged) beside cp and quarnel-check of that one, against its target of 1.5 times cp
# plus quarnel-check (and, for the record, against cp followed by a sync of the copies,
# since the repair fsyncs what it writes and cp does not), its peak memory against the
# checker's bound and its time per MiB;
# once per size, outside the timing, the script makes sure that the checker finds the
# damage (exit 1), that the repair mends it (exit 1) and that its copy checks with no
# error. The checker and the repair are timed with --jobs=1 here. At the end
# bench/diff.sh times quarnel-diff against cmp, bench/check_jobs.sh quarnel-check with
# 1, 2, 4 and 8 workers beside dd, bench/browse.sh quarnel-browse (start-up, memory, the
# latency of its pages) against quarnel-check, and bench/jobs.sh quarnel-export with
# --jobs at 1, 2, 4 and 8 workers beside dd.
# Throughput and ratios come from wall time; on a
# machine shared with other jobs the CPU time is the steadier of the two.
#
#   bench/run.sh                 128 MiB and 1 GiB, 3 runs each
#   bench/run.sh --quick         64 MiB only
#
# Options:
#   --sizes "A B ..."  data file sizes in MiB (default "128 1024")
#   --quick            same as --sizes 64
#   --runs N           timed runs of each command per size (default 3)
#   --dir DIR          scratch directory for the generated files
#                      (default ${TMPDIR:-/tmp}/quarnel-bench); never the source tree
#   --build DIR        build directory (default build-bench in the source tree)
#   --quarnel PATH     time this quarnel binary instead of the one built here
#   --export PATH      time this quarnel-export binary instead of the one built here
#   --timer time|rusage  peak memory from /usr/bin/time (default when present) or
#                      from getrusage through quarnel_benchtime
#   --baseline REV     also build quarnel (and quarnel-export) at git revision REV (in
#                      BUILD-base) and time its full report, -f and JSON Lines export
#                      beside this one's, on the same files
#   --no-floats        leave out the float-heavy database (written at the smallest size,
#                      records made mostly of floats, doubles and character fields)
#   --keep             keep the generated files (DIR/db-SIZE and DIR/faults-SIZE:
#                      bench.dbd, bench.d01)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

sizes="128 1024"
runs=3
dir="${TMPDIR:-/tmp}/quarnel-bench"
build="$root/build-bench"
quarnel=""
exporter=""
timer=""
keep=0
baseline=""
floats=1

die() { echo "bench: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes="$2"; shift 2 ;;
    --quick) sizes="64"; shift ;;
    --runs) runs="$2"; shift 2 ;;
    --dir) dir="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --quarnel) quarnel="$2"; shift 2 ;;
    --export) exporter="$2"; shift 2 ;;
    --timer) timer="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --baseline) baseline="$2"; shift 2 ;;
    --no-floats) floats=0; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument $1 (try --help)" ;;
  esac
done

[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "--runs wants a positive number"
for s in $sizes; do
  [[ "$s" =~ ^[1-9][0-9]*$ ]] || die "--sizes wants whole MiB counts, not $s"
done
command -v xxd >/dev/null || die "xxd is needed (package xxd or vim-common)"

# ---------------------------------------------------------------- build

dir=$(realpath -m "$dir")
build=$(realpath -m "$build")  # the commands run from the data directories
case "$dir/" in
  "$root"/*) die "--dir must lie outside the source tree" ;;
esac
made_dir=0
if [ ! -d "$dir" ]; then mkdir -p "$dir"; made_dir=1; fi

echo "== build ($build, Release)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARNEL_BENCH=ON -DQUARNEL_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target quarnel quarnel-check quarnel-export quarnel-repair quarnel-diff quarnel_benchgen quarnel_benchtime >/dev/null
# quarnel-browse only where cpp-httplib is installed; without it its part is left out.
have_browse=0
if cmake --build "$build" -j2 --target quarnel-browse >/dev/null 2>&1; then have_browse=1; fi
gen="$build/bench/quarnel_benchgen"
benchtime="$build/bench/quarnel_benchtime"
if [ -z "$quarnel" ]; then
  quarnel="$build/quarnel"
else
  quarnel=$(cd "$(dirname "$quarnel")" && pwd)/$(basename "$quarnel")
fi
[ -x "$quarnel" ] || die "no quarnel binary at $quarnel"
if [ -z "$exporter" ]; then
  exporter="$build/quarnel-export"
else
  exporter=$(cd "$(dirname "$exporter")" && pwd)/$(basename "$exporter")
fi
[ -x "$exporter" ] || die "no quarnel-export binary at $exporter"
# The baseline: the source of REV exported into a scratch tree and built there.
base=""
base_export=""
if [ -n "$baseline" ]; then
  rev=$(git -C "$root" rev-parse --verify --quiet "$baseline^{commit}") || die "--baseline: no revision $baseline"
  echo "== build of the baseline $baseline ($build-base)"
  rm -rf "$build-base-src"
  mkdir -p "$build-base-src"
  git -C "$root" archive "$rev" | tar -x -C "$build-base-src"
  cmake -S "$build-base-src" -B "$build-base" -DCMAKE_BUILD_TYPE=Release -DQUARNEL_TESTS=OFF >/dev/null
  cmake --build "$build-base" -j2 --target quarnel >/dev/null
  base="$build-base/quarnel"
  # (and its quarnel-export, when REV has one)
  if cmake --build "$build-base" -j2 --target quarnel-export >/dev/null 2>&1; then
    base_export="$build-base/quarnel-export"
  fi
fi
# The checker beside the quarnel timed, else the one built here.
check="$(dirname "$quarnel")/quarnel-check"
[ -x "$check" ] || check="$build/quarnel-check"
repair="$(dirname "$quarnel")/quarnel-repair"
[ -x "$repair" ] || repair="$build/quarnel-repair"

if [ -z "$timer" ]; then
  if [ -x /usr/bin/time ] && /usr/bin/time -f '%M' -o /dev/null true 2>/dev/null; then
    timer=time
  else
    timer=rusage
  fi
fi
case "$timer" in
  time) timer_name="/usr/bin/time (GNU)" ;;
  rusage) timer_name="getrusage (quarnel_benchtime)" ;;
  *) die "--timer is time or rusage" ;;
esac

# ---------------------------------------------------------------- measuring

tmp=$(mktemp -d)
made=()
cleanup() {
  cd /
  rm -rf "$tmp"
  if [ "$keep" = 0 ]; then
    for d in "${made[@]}"; do rm -f "$d/bench.dbd" "$d/bench.d01"; rmdir "$d" 2>/dev/null || true; done
    if [ "$made_dir" = 1 ]; then rmdir "$dir" 2>/dev/null || true; fi
  fi
}
trap cleanup EXIT

# measure CMD...: runs CMD (in the current directory) with standard output to
# /dev/null; sets `secs` (wall time), `cpu` (user plus system time, seconds) and `rss`
# (peak resident memory in KiB). Any exit status but `want_rc` (0 unless set) fails.
want_rc=0
measure() {
  local t0 t1 rc=0
  t0=$(date +%s%N)
  if [ "$timer" = time ]; then
    /usr/bin/time -f '%M %U %S' -o "$tmp/rss" "$@" >/dev/null 2>"$tmp/err" || rc=$?
  else
    "$benchtime" "$tmp/rss" "$@" >/dev/null 2>"$tmp/err" || rc=$?
  fi
  t1=$(date +%s%N)
  if [ "$rc" != "$want_rc" ]; then
    echo "bench: '$*' exited with status $rc, not $want_rc:" >&2
    tail -5 "$tmp/err" >&2
    exit 1
  fi
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
  if [ "$timer" = time ]; then
    read -r rss cpu < <(tail -1 "$tmp/rss" | awk '{ print $1, $2 + $3 }')
  else
    read -r rss cpu < <(awk '{ print $2, $3 }' "$tmp/rss")
  fi
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { tr ' ' '\n' | grep . | sort -g | tail -1; }

# The commands, by label; quarnel runs as "quarnel [option] bench bench.d01" in the
# data directory, with DBDPATH, DBFPATH and CTBPATH unset.
labels=("quarnel" "quarnel -x" "quarnel -f" "quarnel -h" "xxd" "quarnel-check" "export" "cp" "repair")
have_sqlite=0
# (the probe fails whatever the build: only its message tells whether SQLite is built in)
probe=$("$exporter" --format=sqlite --output=/dev/null/x x 2>&1 || true)
if command -v sqlite3 >/dev/null && [[ "$probe" != *"not built in"* ]]; then
  have_sqlite=1
  labels+=("sqlite" "csv+import")
fi
# The CSV-and-.import way, as one command: every record type of the bench database to
# CSV, each file loaded into a new SQLite file with .import.
cat >"$tmp/csv_import" <<'SH'
#!/usr/bin/env bash
set -e
exporter=$1 out=$2
rm -f "$out"
"$exporter" --schema bench | sed -n '/^"record_types":\[/,/^"/p' | sed -n 's/^{"name":"\([^"]*\)".*/\1/p' |
  while read -r t; do
    "$exporter" --no-progress --jobs=1 --format=csv --type="$t" bench bench.d01 >"$out.csv"
    sqlite3 "$out" -cmd '.mode csv' ".import $out.csv $t"
  done
rm -f "$out" "$out.csv"
SH
chmod +x "$tmp/csv_import"
if [ -n "$base" ]; then labels+=("base" "base -f"); fi
if [ -n "$base_export" ]; then labels+=("base export"); fi
# On the float-heavy database: the full report, -f and xxd (and the baseline's).
flabels=("quarnel" "quarnel -f" "xxd")
if [ -n "$base" ]; then flabels+=("base" "base -f"); fi
run_cmd() {
  case "$1" in
    "base") measure "$base" bench bench.d01 ;;
    "base -f") measure "$base" -f bench bench.d01 ;;
    "base export") measure "$base_export" --no-progress bench bench.d01 ;;
    "quarnel") measure "$quarnel" bench bench.d01 ;;
    "quarnel -x") measure "$quarnel" -x bench bench.d01 ;;
    "quarnel -f") measure "$quarnel" -f bench bench.d01 ;;
    "quarnel -h") measure "$quarnel" -h bench bench.d01 ;;
    "xxd") measure xxd bench.d01 ;;
    "quarnel-check") measure "$check" -q --no-progress --jobs=1 bench ;;
    "export") measure "$exporter" --no-progress --jobs=1 bench bench.d01 ;;
    "sqlite")
      measure "$exporter" --no-progress --jobs=1 --format=sqlite --output="$tmp/bench.sqlite" --force bench
      rm -f "$tmp/bench.sqlite"
      ;;
    "csv+import") measure "$tmp/csv_import" "$exporter" "$tmp/import.sqlite" ;;
    "cp") rm -rf "$tmp/cp" && mkdir "$tmp/cp" && measure cp bench.dbd bench.d01 "$tmp/cp/" ;;
    "cp+fsync")
      # what the repair does besides: its copies are on the disk when it ends
      rm -rf "$tmp/cp" && mkdir "$tmp/cp" &&
        measure sh -c 'cp bench.dbd bench.d01 "$1" && sync "$1/bench.dbd" "$1/bench.d01"' sh "$tmp/cp"
      ;;
    "repair") rm -rf "$tmp/cp" "$tmp/rep" && measure "$repair" -q --no-progress --jobs=1 bench "$tmp/rep" ;;
  esac
}
unset DBDPATH DBFPATH CTBPATH
export TZ=UTC

if [ "$quarnel" = "$build/quarnel" ]; then
  source_of=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
  if [ -n "$(git -C "$root" status --porcelain --untracked-files=no -- src 2>/dev/null)" ]; then
    source_of="$source_of with changes to src/"
  fi
else
  source_of="given with --quarnel"
fi
echo "== quarnel $quarnel (source: $source_of), xxd $(command -v xxd), $(nproc) cores"
echo "== timer: $timer_name; $runs runs of each command per size, in rounds"

# All sizes are written first; then each round runs every command on every size, so
# that a change of load on the machine touches all sizes and commands alike.
total=0
for size in $sizes; do total=$((total + size)); done
free=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
# Each size twice (consistent and damaged), and the largest once more for the copies.
set -- $sizes
need=$((total * 2 + ${!#} + 64))
[ "$free" -gt $((need * 1024)) ] || die "$dir has $((free / 1024)) MiB free, $need MiB needed"

declare -A members_of bytes_of times cpus rsss med medcpu peak
for size in $sizes; do
  echo
  echo "== $size MiB: $dir/db-$size"
  mkdir -p "$dir/db-$size"
  made+=("$dir/db-$size")
  "$gen" "$dir/db-$size" "$size" | sed -e '1s/^[^ ]*: /data file: /' -e 's/^ */   /'
  bytes_of[$size]=$(stat -c %s "$dir/db-$size/bench.d01")
  cat "$dir/db-$size/bench.d01" >/dev/null  # every command reads from the page cache
  members_of[$size]=$(cd "$dir/db-$size" && "$check" --json --max-findings=0 --no-progress bench | tail -1 |
    sed -n 's/.*"member_pointers":\([0-9]*\).*/\1/p')
  echo "   member pointers (quarnel-check): ${members_of[$size]}"
done

# The damaged databases: the checker must find the damage, the repair mend it and its
# copy check with no error (warnings stay: the repair leaves lock bits alone).
for size in $sizes; do
  echo
  echo "== $size MiB, damaged: $dir/faults-$size"
  mkdir -p "$dir/faults-$size"
  made+=("$dir/faults-$size")
  "$gen" --faults 1 "$dir/faults-$size" "$size" | sed -e '1s/^[^ ]*: /data file: /' -e 's/^ */   /'
  bytes_of[d$size]=$(stat -c %s "$dir/faults-$size/bench.d01")
  cat "$dir/faults-$size/bench.d01" >/dev/null
  cd "$dir/faults-$size"
  rc=0
  summary=$("$check" --json --max-findings=0 --no-progress bench | tail -1) || rc=$?
  [ "$rc" = 1 ] || die "quarnel-check exits $rc on the damaged database, not 1"
  echo "   quarnel-check: exit 1, $(echo "$summary" | sed -n 's/.*"errors":\([0-9]*\).*/\1/p') errors"
  members_of[d$size]=$(echo "$summary" | sed -n 's/.*"member_pointers":\([0-9]*\).*/\1/p')
  (
    rm -rf "$tmp/rep"
    rc=0
    "$repair" -q --no-progress bench "$tmp/rep" || rc=$?
    [ "$rc" = 1 ] || die "quarnel-repair exits $rc on the damaged database, not 1"
    changes=$(tail -1 "$tmp/rep/repair.log" | sed -n 's/.*"changes":\([0-9]*\).*/\1/p')
    cd "$tmp/rep"
    rc=0
    "$check" -q --no-progress bench >/dev/null || rc=$?
    [ "$rc" = 0 ] || die "the repaired copy of the $size MiB database checks with errors (exit $rc)"
    echo "   quarnel-repair: exit 1, $changes changes; its copy: quarnel-check exit 0"
    rm -rf "$tmp/rep"
  )
  echo "   member pointers (quarnel-check): ${members_of[d$size]}"
done

fsize=""
if [ "$floats" = 1 ]; then
  set -- $sizes
  fsize=$1
  echo
  echo "== $fsize MiB, float-heavy: $dir/floats-$fsize"
  mkdir -p "$dir/floats-$fsize"
  made+=("$dir/floats-$fsize")
  "$gen" --floats "$dir/floats-$fsize" "$fsize" | sed -e '1s/^[^ ]*: /data file: /' -e 's/^ */   /'
  bytes_of[f]=$(stat -c %s "$dir/floats-$fsize/bench.d01")
  cat "$dir/floats-$fsize/bench.d01" >/dev/null
fi

echo
echo "== timing: in each directory, each >/dev/null, DBDPATH DBFPATH CTBPATH unset:"
echo "   quarnel bench bench.d01; quarnel -x|-f|-h bench bench.d01; xxd bench.d01;"
echo "   quarnel-check -q --no-progress bench"
echo "   export: quarnel-export --no-progress --jobs=1 bench bench.d01 (JSON Lines; bench/jobs.sh times more jobs)"
if [ "$have_sqlite" = 1 ]; then
  echo "   sqlite: quarnel-export --no-progress --format=sqlite --output=FILE --force bench"
  echo "   csv+import: quarnel-export --format=csv --type=T for each type T, each into sqlite3 .import"
fi
echo "   cp: cp bench.dbd bench.d01 into an empty directory under $tmp"
echo "   repair: quarnel-repair -q --no-progress bench into a new directory under $tmp"
echo "   on the damaged database: cp, quarnel-check and repair as above; cp+fsync: cp, then sync of the copies"
dlabels=("cp" "cp+fsync" "quarnel-check" "repair")
for ((r = 1; r <= runs; r++)); do
  printf '   round %d of %d\n' "$r" "$runs"
  for size in $sizes; do
    cd "$dir/db-$size"
    for l in "${labels[@]}"; do
      run_cmd "$l"
      times[$size,$l]="${times[$size,$l]:-} $secs"
      cpus[$size,$l]="${cpus[$size,$l]:-} $cpu"
      rsss[$size,$l]="${rsss[$size,$l]:-} $rss"
    done
  done
  for size in $sizes; do
    cd "$dir/faults-$size"
    for l in "${dlabels[@]}"; do
      want_rc=1  # the damage found, the damage mended
      case "$l" in cp*) want_rc=0 ;; esac
      run_cmd "$l"
      want_rc=0
      times[d$size,$l]="${times[d$size,$l]:-} $secs"
      cpus[d$size,$l]="${cpus[d$size,$l]:-} $cpu"
      rsss[d$size,$l]="${rsss[d$size,$l]:-} $rss"
    done
  done
  if [ -n "$fsize" ]; then
    cd "$dir/floats-$fsize"
    for l in "${flabels[@]}"; do
      run_cmd "$l"
      times[f,$l]="${times[f,$l]:-} $secs"
      cpus[f,$l]="${cpus[f,$l]:-} $cpu"
      rsss[f,$l]="${rsss[f,$l]:-} $rss"
    done
  fi
done
cd "$dir"

# table KEY TITLE LABEL...: the medians of one database's commands.
table() {
  local key=$1 title=$2
  shift 2
  local bytes=${bytes_of[$key]}
  for l in "$@"; do
    med[$key,$l]=$(echo "${times[$key,$l]}" | median)
    medcpu[$key,$l]=$(echo "${cpus[$key,$l]}" | median)
    peak[$key,$l]=$(echo "${rsss[$key,$l]}" | maximum)
  done
  xxd_mbs=$(awk -v b="$bytes" -v t="${med[$key,xxd]}" 'BEGIN { print b / 1e6 / t }')
  echo
  echo "== $title: data file of $bytes bytes"
  printf '   %-12s %9s %9s %9s %9s %14s\n' "command" "wall s" "cpu s" "MB/s" "vs xxd" "peak RSS MiB"
  for l in "$@"; do
    awk -v l="$l" -v b="$bytes" -v t="${med[$key,$l]}" -v c="${medcpu[$key,$l]}" -v x="$xxd_mbs" -v m="${peak[$key,$l]}" \
      'BEGIN { mbs = b / 1e6 / t; printf "   %-12s %9.2f %9.2f %9.1f %8.2fx %14.1f\n", l, t, c, mbs, mbs / x, m / 1024 }'
  done
}
for size in $sizes; do table "$size" "$size MiB" "${labels[@]}"; done
if [ -n "$fsize" ]; then table f "$fsize MiB, float-heavy" "${flabels[@]}"; fi
# The damaged databases: wall and CPU time, peak memory and time per MiB.
for size in $sizes; do
  key=d$size
  bytes=${bytes_of[$key]}
  echo
  echo "== $size MiB, damaged: data file of $bytes bytes"
  printf '   %-12s %9s %9s %9s %14s\n' "command" "wall s" "cpu s" "MB/s" "peak RSS MiB"
  for l in "${dlabels[@]}"; do
    med[$key,$l]=$(echo "${times[$key,$l]}" | median)
    medcpu[$key,$l]=$(echo "${cpus[$key,$l]}" | median)
    peak[$key,$l]=$(echo "${rsss[$key,$l]}" | maximum)
    awk -v l="$l" -v b="$bytes" -v t="${med[$key,$l]}" -v c="${medcpu[$key,$l]}" -v m="${peak[$key,$l]}" \
      'BEGIN { printf "   %-12s %9.2f %9.2f %9.1f %14.1f\n", l, t, c, b / 1e6 / t, m / 1024 }'
  done
done

# ---------------------------------------------------------------- summary

set -- $sizes
small=$1
large=${!#}

# per_mib TITLE ARRAY: the time per MiB of data file of every command at every size,
# and the change from the smallest size to the largest.
per_mib() {
  local -n t=$2
  echo
  echo "== $1 per MiB of data file (ms)"
  printf '   %-12s' "command"
  for s in $sizes; do printf ' %11s' "$s MiB"; done
  printf ' %11s\n' "change"
  for l in "${labels[@]}"; do
    printf '   %-12s' "$l"
    for s in $sizes; do
      awk -v t="${t[$s,$l]}" -v b="${bytes_of[$s]}" 'BEGIN { printf " %11.2f", t * 1000 / (b / 1048576) }'
    done
    growth "$2" "$l"
    printf ' %11s\n' "$(pct "$g")"
  done
}
pct() { if [ "$1" = n/a ]; then echo n/a; else echo "$1%"; fi; }
# growth ARRAY LABEL [d]: sets `g` to the change in percent of the time per MiB from the
# smallest size to the largest (with d, of the damaged databases).
growth() {
  local -n t=$1
  local p=${3:-}
  g=$(awk -v a="${t[$p$small,$2]}" -v ab="${bytes_of[$p$small]}" -v z="${t[$p$large,$2]}" \
    -v zb="${bytes_of[$p$large]}" \
    'BEGIN { if (a > 0 && z > 0) printf "%+.1f", ((z / zb) / (a / ab) - 1) * 100; else printf "n/a" }')
}
# memory_bound KEY: sets `bound` to the checker's memory bound in MiB for the database
# KEY (a size, or d and a size): 64 MiB plus 16 bytes per member pointer.
memory_bound() {
  bound=$(awk -v m="${members_of[$1]}" 'BEGIN { printf "%.1f", 64 + m * 16 / 1048576 }')
}

if [ $# -gt 1 ]; then
  per_mib "wall time" med
  per_mib "CPU time (user + system)" medcpu
fi

echo
echo "== targets of the performance work (at $large MiB unless said)"
ratio() { awk -v q="${med[$large,$1]}" -v x="${med[$large,xxd]}" 'BEGIN { printf "%.2f", x / q }'; }
# verdict EXPR: "met" when the awk expression EXPR (of numbers) holds.
verdict() {
  if [[ "$1" == *n/a* ]]; then echo "too short to tell"
  elif awk "BEGIN { exit !($1) }"; then echo "met"
  else echo "NOT met"; fi
}
rx=$(ratio "quarnel -x")
rf=$(ratio "quarnel")
printf '   %-66s %8s  %s\n' "quarnel -x at least 3 times xxd's throughput" "${rx}x" "$(verdict "$rx >= 3")"
printf '   %-66s %8s  %s\n' "full report at least 2.5 times xxd's throughput" "${rf}x" "$(verdict "$rf >= 2.5")"
if [ -n "$fsize" ]; then
  rff=$(awk -v q="${med[f,quarnel]}" -v x="${med[f,xxd]}" 'BEGIN { printf "%.2f", x / q }')
  printf '   %-66s %8s  %s\n' "  the same on the float-heavy database ($fsize MiB), for the record" "${rff}x" "-"
fi
if [ -n "$base" ]; then
  for key in "$large" ${fsize:+f}; do
    where="$large MiB"
    [ "$key" = f ] && where="float-heavy"
    sp=$(awk -v a="${medcpu[$key,base -f]}" -v b="${medcpu[$key,quarnel -f]}" 'BEGIN { printf "%.2f", a / b }')
    printf '   %-66s %8s  %s\n' "quarnel -f at least 1.5 times faster than $baseline (CPU time, $where)" "${sp}x" \
      "$(verdict "$sp >= 1.5")"
  done
fi
if [ -n "$base_export" ]; then
  for s in $sizes; do
    sp=$(awk -v a="${medcpu[$s,base export]}" -v b="${medcpu[$s,export]}" 'BEGIN { printf "%.2f", a / b }')
    printf '   %-66s %8s  %s\n' "JSON Lines export no slower than $baseline's (CPU time, $s MiB; 5% noise)" "${sp}x" \
      "$(verdict "$sp >= 0.95")"
  done
fi
maxrss=0
for s in $sizes; do
  for l in "quarnel" "quarnel -x" "quarnel -f" "quarnel -h"; do
    if [ "${peak[$s,$l]}" -gt "$maxrss" ]; then maxrss=${peak[$s,$l]}; fi
  done
done
mib=$(awk -v k="$maxrss" 'BEGIN { printf "%.1f", k / 1024 }')
printf '   %-66s %8s  %s\n' "peak RSS of quarnel below 16 MiB, every size" "$mib MiB" "$(verdict "$mib < 16")"
if [ $# -gt 1 ]; then
  growth med quarnel
  printf '   %-66s %8s  %s\n' "full report wall time per MiB at $large MiB within 15% of $small MiB" "$(pct "$g")" \
    "$(verdict "$g <= 15 && $g >= -15")"
  growth medcpu quarnel
  printf '   %-66s %8s  %s\n' "  the same in CPU time" "$(pct "$g")" "$(verdict "$g <= 15 && $g >= -15")"
  for l in "quarnel -x" "quarnel -f" "quarnel -h"; do
    growth medcpu "$l"
    printf '   %-66s %8s  %s\n' "$l CPU time per MiB at $large MiB within 15% of $small MiB" "$(pct "$g")" \
      "$(verdict "$g <= 15 && $g >= -15")"
  done
fi
for s in $sizes; do
  rc=$(awk -v c="${med[$s,quarnel-check]}" -v f="${med[$s,quarnel -f]}" 'BEGIN { printf "%.2f", f / c }')
  printf '   %-66s %8s  %s\n' "quarnel-check no slower than quarnel -f at $s MiB" "${rc}x" "$(verdict "$rc >= 1")"
  memory_bound "$s"
  got=$(awk -v k="${peak[$s,quarnel-check]}" 'BEGIN { printf "%.1f", k / 1024 }')
  printf '   %-66s %8s  %s\n' "quarnel-check peak RSS below 64 MiB + 16 B x ${members_of[$s]} = $bound MiB at $s MiB" \
    "$got MiB" "$(verdict "$got < $bound")"
done
if [ $# -gt 1 ]; then
  growth med quarnel-check
  printf '   %-66s %8s  %s\n' "quarnel-check wall time per MiB at $large MiB within 15% of $small MiB" "$(pct "$g")" \
    "$(verdict "$g <= 15 && $g >= -15")"
  growth medcpu quarnel-check
  printf '   %-66s %8s  %s\n' "  the same in CPU time" "$(pct "$g")" "$(verdict "$g <= 15 && $g >= -15")"
fi

# quarnel-repair on the damaged database: within 1.5 times cp plus quarnel-check of the
# same files, within the checker's memory bound, and a time per MiB that does not grow;
# on the consistent one, for the record, against the same target.
echo
echo "== targets of quarnel-repair (the damaged database; copies into $tmp)"
for s in $sizes; do
  for a in med medcpu; do
    declare -n t=$a
    rr=$(awk -v r="${t[d$s,repair]}" -v c="${t[d$s,cp]}" -v k="${t[d$s,quarnel-check]}" \
      'BEGIN { printf "%.2f", r / (c + k) }')
    what="wall time"
    [ "$a" = medcpu ] && what="  CPU time"
    printf '   %-66s %8s  %s\n' "at $s MiB, $what at most 1.5 x (cp + quarnel-check)" "${rr}x" \
      "$(verdict "$rr <= 1.5")"
    unset -n t
  done
  rr=$(awk -v r="${med[d$s,repair]}" -v c="${med[d$s,cp+fsync]}" -v k="${med[d$s,quarnel-check]}" \
    'BEGIN { printf "%.2f", r / (c + k) }')
  printf '   %-66s %8s  %s\n' "(at $s MiB, wall time / (cp with the fsync of its copies + quarnel-check))" "${rr}x" \
    "$(verdict "$rr <= 1.5")"
  memory_bound "d$s"
  got=$(awk -v k="${peak[d$s,repair]}" 'BEGIN { printf "%.1f", k / 1024 }')
  printf '   %-66s %8s  %s\n' "at $s MiB, peak RSS below 64 MiB + 16 B x ${members_of[d$s]} = $bound MiB" \
    "$got MiB" "$(verdict "$got < $bound")"
done
if [ $# -gt 1 ]; then
  growth med repair d
  printf '   %-66s %8s  %s\n' "wall time per MiB at $large MiB within 15% of $small MiB" "$(pct "$g")" \
    "$(verdict "$g <= 15 && $g >= -15")"
  growth medcpu repair d
  printf '   %-66s %8s  %s\n' "  the same in CPU time" "$(pct "$g")" "$(verdict "$g <= 15 && $g >= -15")"
fi
for s in $sizes; do
  rr=$(awk -v r="${med[$s,repair]}" -v c="${med[$s,cp]}" -v k="${med[$s,quarnel-check]}" \
    'BEGIN { printf "%.2f", r / (c + k) }')
  printf '   %-66s %8s  %s\n' "(consistent database at $s MiB: wall time / (cp + quarnel-check))" "${rr}x" \
    "$(verdict "$rr <= 1.5")"
done

# quarnel-export: JSON Lines at least as fast as quarnel -f, in little memory, and a
# time per MiB that does not grow with the file.
echo
echo "== targets of quarnel-export (JSON Lines; at $large MiB unless said)"
for s in $sizes; do
  re=$(awk -v e="${med[$s,export]}" -v f="${med[$s,quarnel -f]}" 'BEGIN { printf "%.2f", f / e }')
  printf '   %-66s %8s  %s\n' "at $s MiB, throughput at least that of quarnel -f" "${re}x" "$(verdict "$re >= 1")"
done
emax=0
for s in $sizes; do
  if [ "${peak[$s,export]}" -gt "$emax" ]; then emax=${peak[$s,export]}; fi
done
emib=$(awk -v k="$emax" 'BEGIN { printf "%.1f", k / 1024 }')
printf '   %-66s %8s  %s\n' "peak RSS of quarnel-export below 16 MiB, every size" "$emib MiB" "$(verdict "$emib < 16")"
if [ $# -gt 1 ]; then
  growth med export
  printf '   %-66s %8s  %s\n' "wall time per MiB at $large MiB within 15% of $small MiB" "$(pct "$g")" \
    "$(verdict "$g <= 15 && $g >= -15")"
  growth medcpu export
  printf '   %-66s %8s  %s\n' "  the same in CPU time" "$(pct "$g")" "$(verdict "$g <= 15 && $g >= -15")"
fi

if [ "$have_sqlite" = 1 ]; then
  echo
  echo "== targets of quarnel-export --format=sqlite (at $large MiB unless said)"
  for s in $sizes; do
    rq=$(awk -v q="${med[$s,sqlite]}" -v c="${med[$s,csv+import]}" 'BEGIN { printf "%.2f", c / q }')
    printf '   %-66s %8s  %s\n' "at $s MiB, at least 2 times as fast as CSV + sqlite3 .import" "${rq}x" "$(verdict "$rq >= 2")"
    memory_bound "$s"
    got=$(awk -v k="${peak[$s,sqlite]}" 'BEGIN { printf "%.1f", k / 1024 }')
    printf '   %-66s %8s  %s\n' "peak RSS within quarnel-check's bound, $bound MiB at $s MiB" "$got MiB" \
      "$(verdict "$got < $bound")"
  done
  if [ $# -gt 1 ]; then
    growth med sqlite
    printf '   %-66s %8s  %s\n' "wall time per MiB at $large MiB within 15% of $small MiB" "$(pct "$g")" \
      "$(verdict "$g <= 15 && $g >= -15")"
  fi
fi

echo
echo "   (wall times on a machine shared with other jobs vary from run to run; medians of $runs runs)"

# quarnel-diff against cmp, on copies of databases of the same sizes.
echo
echo "== quarnel-diff (bench/diff.sh): two copies identical, and with 1% of the slots changed"
"$here/diff.sh" --sizes "$sizes" --runs "$runs" --dir "$dir/diff" --build "$build"

# quarnel-check with 1, 2, 4 and 8 workers beside dd, on the largest size.
echo
echo "== quarnel-check --jobs (bench/check_jobs.sh): scaling on the $(echo "$sizes" | tr ' ' '\n' | grep . | sort -g | tail -1) MiB database"
"$here/check_jobs.sh" --sizes "$sizes" --runs "$runs" --dir "$dir/jobs" --build "$build"

# quarnel-browse against quarnel-check, and the latency of its pages, on databases of the
# same sizes.
echo
echo "== quarnel-browse (bench/browse.sh): start-up and peak memory against quarnel-check, 1000 pages, a filter scan"
if [ "$have_browse" = 1 ]; then
  "$here/browse.sh" --sizes "$sizes" --runs "$runs" --dir "$dir/browse" --build "$build"
else
  echo "   left out: quarnel-browse is not built (it needs cpp-httplib: libcpp-httplib-dev)"
fi

# quarnel-export with --jobs at 1, 2, 4 and 8 workers, on the largest size.
echo
echo "== quarnel-export --jobs (bench/jobs.sh): scaling at $large MiB"
"$here/jobs.sh" --size "$large" --runs "$runs" --dir "$dir/jobs" --build "$build"
