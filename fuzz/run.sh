#!/usr/bin/env bash
# Builds the fuzz target with clang and runs it.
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

build=build-fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUARNEL_FUZZ=ON -DQUARNEL_TESTS=OFF
fi
cmake --build "$build" -j2 --target quarnel_fuzz quarnel_fuzz_seed

seeds=$build/fuzz/seeds
work=$build/fuzz/work
mkdir -p "$work" "$build/fuzz/artifacts"
rm -rf "$seeds" && mkdir -p "$seeds"
"$build/fuzz/quarnel_fuzz_seed" "$seeds" >/dev/null

fuzz=(nice -n 10 "$build/fuzz/quarnel_fuzz" -dict=fuzz/quarnel.dict -max_len=65536
      -timeout=25 -rss_limit_mb=4096 -print_final_stats=1)

if [ "${1:-}" = merge ]; then
  fresh=$build/fuzz/merged
  rm -rf "$fresh" && mkdir -p "$fresh"
  "${fuzz[@]}" -merge=1 -use_counters=0 "$fresh" fuzz/corpus "$seeds" "$work"
  rm -f fuzz/corpus/*
  cp "$fresh"/* fuzz/corpus/
  echo "fuzz/corpus now holds $(ls fuzz/corpus | wc -l) inputs"
  exit 0
fi

seconds=${1:-60}
shift || true
"${fuzz[@]}" -max_total_time="$seconds" -artifact_prefix="$build/fuzz/artifacts/" "$@" \
  "$work" "$seeds" fuzz/corpus fuzz/regressions
