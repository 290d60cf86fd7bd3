#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CI stage: every test, widgets and window included, built with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ and run; any report fails the stage.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source scripts/ci-common.sh
stage=asan+ubsan

bash scripts/setup || { ci_summary "$stage" "FAILED: set-up"; exit 1; }
if ! ci_build build-asan -DVADREL_SANITIZE=address,undefined -DVADREL_WITH_BENCH=OFF; then
  ci_summary "$stage" "FAILED: build"
  exit 1
fi
ci_gui_env
# The first report ends the test program with an error, so its test fails. Leaks are checked at
# exit; Qt and fontconfig need no suppressions on the offscreen platform.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ci_ctest build-asan "$stage"
