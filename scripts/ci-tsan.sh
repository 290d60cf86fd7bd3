#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CI stage: the Qt-free tests (serial layer, simulated tube, watcher and report, conversions,
# file reading) built with ThreadSanitizer in build-tsan/ and run; any report fails the stage.
# Qt itself is not instrumented, so the window tests stay out of this stage.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source scripts/ci-common.sh
stage=tsan

bash scripts/setup || { ci_summary "$stage" "FAILED: set-up"; exit 1; }
if ! ci_build build-tsan -DVADREL_SANITIZE=thread -DVADREL_WITH_GUI=OFF -DVADREL_WITH_BENCH=OFF; then
  ci_summary "$stage" "FAILED: build"
  exit 1
fi
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ci_ctest build-tsan "$stage"
