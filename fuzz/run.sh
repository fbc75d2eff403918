#!/usr/bin/env bash
# Builds the fuzz target with clang and runs it.
#
#   fuzz/run.sh SECONDS [FLAGS...]
#                           fuzz for SECONDS seconds (default 60), with any further
#                           libFuzzer flags (-fork=1 -ignore_crashes=1 keeps going after
#                           a failure)
#   fuzz/run.sh merge       rewrite fuzz/corpus as a small set of inputs that reaches
#                           every edge the seeds and the working corpus reach
#   fuzz/run.sh --target export ...
#                           the same for quarnel-export's target: its corpus is
#                           fuzz/corpus-export, its regressions fuzz/regressions-export,
#                           its working corpus and artifacts build-fuzz/fuzz/*-export
#
# The build goes to build-fuzz/, the growing working corpus to build-fuzz/fuzz/work and
# inputs that break a run to build-fuzz/fuzz/artifacts/. Copy each of those into
# fuzz/regressions/ (after the fix) so that the test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QUARNEL_FUZZ_BUILD:-build-fuzz}  # another build directory, if one is set
target=quarnel
if [ "${1:-}" = --target ]; then
  target=${2:-}
  shift 2
fi
case "$target" in
  quarnel) bin=quarnel_fuzz seed_bin=quarnel_fuzz_seed dict=fuzz/quarnel.dict corpus=fuzz/corpus
           regressions=fuzz/regressions sub="" ;;
  export) bin=quarnel_export_fuzz seed_bin=quarnel_export_fuzz_seed dict=fuzz/quarnel-export.dict
          corpus=fuzz/corpus-export regressions=fuzz/regressions-export sub=-export ;;
  *) echo "fuzz/run.sh: unknown target '$target' (quarnel or export)" >&2; exit 2 ;;
esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUARNEL_FUZZ=ON -DQUARNEL_TESTS=OFF
fi
cmake --build "$build" -j2 --target "$bin" "$seed_bin"

seeds=$build/fuzz/seeds$sub
work=$build/fuzz/work$sub
artifacts=$build/fuzz/artifacts$sub
mkdir -p "$work" "$artifacts" "$corpus" "$regressions"
rm -rf "$seeds" && mkdir -p "$seeds"
"$build/fuzz/$seed_bin" "$seeds" >/dev/null

fuzz=(nice -n 10 "$build/fuzz/$bin" -dict="$dict" -max_len=65536
      -timeout=25 -rss_limit_mb=4096 -print_final_stats=1)

if [ "${1:-}" = merge ]; then
  fresh=$build/fuzz/merged$sub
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
