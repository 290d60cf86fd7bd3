#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CI stage: every libFuzzer target that has seeds in fuzz/corpus/<target>, built with clang in
# build-fuzz/ and run FUZZ_SECONDS (60) each on a copy of its seeds, so the repository stays as
# it is. A crash, a leak, a sanitizer report, a time-out (10 s for one input) or more than 2 GB
# fails the stage; the input that did it is kept in build-fuzz/artifacts/.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source scripts/ci-common.sh
stage=fuzzing
seconds=${FUZZ_SECONDS:-60}

bash scripts/setup || { ci_summary "$stage" "FAILED: set-up"; exit 1; }
targets=()
for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
# The command-line target lives with the window in app/; only the fuzz targets are built here.
if ! cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVADREL_WITH_FUZZ=ON \
  -DVADREL_WITH_TESTS=OFF -DVADREL_WITH_BENCH=OFF \
  ${VADREL_WERROR:+-DVADREL_WERROR="$VADREL_WERROR"} >/dev/null ||
  ! cmake --build build-fuzz --target "${targets[@]}"; then
  ci_summary "$stage" "FAILED: build"
  exit 1
fi

ci_tempdir
work=$REPLY
artifacts=$PWD/build-fuzz/artifacts
mkdir -p "$artifacts"
results=()
failed=0
for target in "${targets[@]}"; do
  cp -r "fuzz/corpus/$target" "$work/$target"
  log=$work/$target.log
  echo "fuzzing $target for $seconds s"
  build-fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$work/$target" >"$log" 2>&1
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if ((rc != 0)) || [[ -z $execs ]]; then
    failed=1
    results+=("$target=FAILED")
    echo "$target failed (exit $rc):"
    tail -n 60 "$log"
  else
    results+=("$target=$execs")
    grep -E '^(Done|stat::)' "$log"
  fi
done

verdict=""
((failed)) && verdict="FAILED: "
ci_summary "$stage" "${verdict}executions in $seconds s: ${results[*]}"
((failed == 0))
