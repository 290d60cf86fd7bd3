#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CI stage: the fault tests (tests/app/fault_test.cpp) in the plain build/ and how many of them
# the program survived. FAULT_REPEAT runs them more than once.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source scripts/ci-common.sh
stage=faults
repeat=${FAULT_REPEAT:-1}

bash scripts/setup || { ci_summary "$stage" "FAILED: set-up"; exit 1; }
if ! bash scripts/build --target fault_tests; then
  ci_summary "$stage" "FAILED: build"
  exit 1
fi
ci_gui_env
binary=build/tests/app/fault_tests
listed=$("$binary" --gtest_list_tests | grep -c '^  ')
total=$((listed * repeat))
ci_tempdir
log=$REPLY/faults.log
# A freeze aborts the tests themselves; the time-out is the last resort.
timeout 1800 "$binary" --gtest_repeat="$repeat" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
survived=$(grep -c '^\[       OK \]' "$log")

verdict=""
((rc != 0 || total == 0 || survived != total)) && verdict="FAILED: "
ci_summary "$stage" "${verdict}survived $survived/$total"
[[ -z $verdict ]]
