#!/usr/bin/env bash
# Builds the fuzz target with clang and runs it.
#
#   fuzz/run.sh [--target quarnel|check|export|repair|diff|browse] [--build DIR] SECONDS|merge ...
#                           --target check fuzzes quarnel-check (fuzz/check_target.cpp)
#                           with its corpus fuzz/corpus-check and regressions in
#                           fuzz/regressions-check; --target export likewise
#                           quarnel-export (fuzz/export_target.cpp, fuzz/corpus-export,
#                           fuzz/regressions-export); --target repair quarnel-repair
#                           (fuzz/repair_target.cpp, fuzz/corpus-repair,
#                           fuzz/regressions-repair, seeded by the checker's seed writer:
#                           the inputs share a layout); --target diff quarnel-diff
#                           (fuzz/diff_target.cpp, fuzz/corpus-diff, fuzz/regressions-diff,
#                           seeded likewise: each seed compares a database with itself);
#                           --target browse quarnel-browse's examination and page answers
#                           (fuzz/browse_target.cpp, fuzz/corpus-browse,
#                           fuzz/regressions-browse, seeded likewise);
#                           the default is the dump (quarnel).
#                           --build DIR (or QUARNEL_FUZZ_BUILD=DIR) puts the build
#                           elsewhere than build-fuzz/.
#
#   fuzz/run.sh SECONDS [FLAGS...]
#                           fuzz for SECONDS seconds (default 60), with any further
#                           libFuzzer flags (-fork=1 -ignore_crashes=1 keeps going after
#                           a failure)
#   fuzz/run.sh merge       rewrite fuzz/corpus as a small set of inputs that reaches
#                           every edge the seeds and the working corpus reach
#
# The build goes to build-fuzz/, the growing working corpus to build-fuzz/fuzz/work and
# inputs that break a run to build-fuzz/fuzz/artifacts/. Copy each of those into
# fuzz/regressions/ (after the fix) so that the test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QUARNEL_FUZZ_BUILD:-build-fuzz}  # or --build DIR
target=quarnel
while [ $# -gt 0 ]; do
  case "$1" in
    --target) target=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) break ;;
  esac
done
case "$target" in
  quarnel) bin=quarnel_fuzz; seeder=quarnel_fuzz_seed; corpus=fuzz/corpus; regressions=fuzz/regressions
           suffix=""; dict_flag=(-dict=fuzz/quarnel.dict) ;;
  check) bin=quarnel_check_fuzz; seeder=quarnel_check_fuzz_seed; corpus=fuzz/corpus-check
         regressions=fuzz/regressions-check; suffix=-check; dict_flag=() ;;
  export) bin=quarnel_export_fuzz; seeder=quarnel_export_fuzz_seed; corpus=fuzz/corpus-export
          regressions=fuzz/regressions-export; suffix=-export; dict_flag=(-dict=fuzz/quarnel-export.dict) ;;
  repair) bin=quarnel_repair_fuzz; seeder=quarnel_check_fuzz_seed; corpus=fuzz/corpus-repair
          regressions=fuzz/regressions-repair; suffix=-repair; dict_flag=() ;;
  diff) bin=quarnel_diff_fuzz; seeder=quarnel_check_fuzz_seed; corpus=fuzz/corpus-diff
        regressions=fuzz/regressions-diff; suffix=-diff; dict_flag=() ;;
  browse) bin=quarnel_browse_fuzz; seeder=quarnel_check_fuzz_seed; corpus=fuzz/corpus-browse
        regressions=fuzz/regressions-browse; suffix=-browse; dict_flag=() ;;
  *) echo "run.sh: --target is quarnel, check, export, repair, diff or browse" >&2; exit 2 ;;
esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUARNEL_FUZZ=ON -DQUARNEL_TESTS=OFF
fi
cmake --build "$build" -j2 --target "$bin" "$seeder"

seeds=$build/fuzz/seeds$suffix
work=$build/fuzz/work$suffix
artifacts=$build/fuzz/artifacts$suffix
mkdir -p "$work" "$artifacts" "$corpus" "$regressions"
rm -rf "$seeds" && mkdir -p "$seeds"
"$build/fuzz/$seeder" "$seeds" >/dev/null

fuzz=(nice -n 10 "$build/fuzz/$bin" "${dict_flag[@]}" -max_len=65536
      -timeout=25 -rss_limit_mb=4096 -print_final_stats=1)

if [ "${1:-}" = merge ]; then
  fresh=$build/fuzz/merged
  rm -rf "$fresh" && mkdir -p "$fresh"
  "${fuzz[@]}" -merge=1 -use_counters=0 "$fresh" "$corpus" "$seeds" "$work"
  rm -f "$corpus"/*
  cp "$fresh"/* "$corpus"/
  echo "$corpus now holds $(ls "$corpus" | wc -l) inputs"
  exit 0
fi

seconds=${1:-60}
shift || true
"${fuzz[@]}" -max_total_time="$seconds" -artifact_prefix="$artifacts/" "$@" \
  "$work" "$seeds" "$corpus" "$regressions"
