#!/usr/bin/env bash
# Runs every fuzz target of a build tree configured with -DRZV_FUZZ=ON on its
# seed corpus, one after the other, and fails when any of them finds a crash,
# a sanitizer report, a leak, a hang or a huge allocation. The reproducer of
# each finding is printed (base64) and kept in BUILD_DIR/fuzz-artifacts.
#
#   tests/fuzz/run_fuzz.sh BUILD_DIR [SECONDS_PER_TARGET] [TARGET...]
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [SECONDS_PER_TARGET] [TARGET...]}
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
echo "Fuzzing ${seconds}s per target; findings and logs go to $artifacts"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/tests/fuzz/*_fuzz; do [ -x "$t" ] && targets+=("$(basename "$t")"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/tests/fuzz" >&2; exit 1; }

passed=0
failed=0
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  corpus=$build/fuzz-corpus/$name
  log=$artifacts/$name.log
  mkdir -p "$corpus"
  rm -f "$artifacts/$name"-*
  echo "== $target"
  # -timeout: one input may take this many seconds; -rss_limit_mb also caps
  # single allocations (libFuzzer's malloc limit follows it).
  if "$build/tests/fuzz/$target" "$corpus" -max_total_time="$seconds" -timeout=20 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
      >"$log" 2>&1; then
    grep -E '^Done|stat::number_of_executed_units|stat::peak_rss_mb' "$log" || tail -n 3 "$log"
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "!! $target failed; the end of its log:"
    tail -n 80 "$log"
    for f in "$artifacts/$name"-*; do
      [ -f "$f" ] || continue
      echo "-- reproducer $f ($(stat -c %s "$f") bytes), base64:"
      base64 "$f"
    done
  fi
done
echo "fuzz targets: $passed clean, $failed with findings"
[ "$failed" -eq 0 ]
