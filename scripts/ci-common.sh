# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Shared by the CI stage scripts (sourced, not run).

# Parallel jobs for the stages' builds and test runs (a shared machine sets fewer).
VADREL_JOBS=${VADREL_JOBS:-$(nproc)}

ci_temp_dirs=()
# A temporary folder in REPLY, removed when the script ends.
ci_tempdir() {
  REPLY=$(mktemp -d)
  ci_temp_dirs+=("$REPLY")
  trap 'rm -rf "${ci_temp_dirs[@]}"' EXIT
}

# Widget tests run offscreen with a private runtime folder.
ci_gui_env() {
  export QT_QPA_PLATFORM=offscreen
  ci_tempdir
  chmod 700 "$REPLY"
  export XDG_RUNTIME_DIR=$REPLY
}

# The stage's result line: ci_summary STAGE TEXT. Printed, and kept for .ci/run when it asks.
ci_summary() {
  local line
  line=$(printf '%-11s %s' "$1" "$2")
  echo "summary: $line"
  if [[ -n ${VADREL_CI_SUMMARY:-} ]]; then echo "$line" >>"$VADREL_CI_SUMMARY"; fi
}

# Configures and builds a folder of its own: ci_build DIR [cmake options...]
# (VADREL_WERROR=ON, as .ci/run sets it, makes every warning an error.)
ci_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja ${VADREL_WERROR:+-DVADREL_WERROR="$VADREL_WERROR"} "$@" \
    >/dev/null && cmake --build "$dir" -j "$VADREL_JOBS"
}

# Reads ctest's output in LOG: sets CI_TOTAL, CI_FAILED, CI_SKIPPED and CI_PASSED.
# Fails when the log holds no result.
ci_ctest_counts() {
  local log=$1 line
  line=$(grep -E '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -1) || return 1
  CI_FAILED=$(sed -E 's/.* ([0-9]+) tests? failed out of [0-9]+.*/\1/' <<<"$line")
  CI_TOTAL=$(sed -E 's/.*failed out of ([0-9]+).*/\1/' <<<"$line")
  CI_SKIPPED=$(grep -cE '^[[:space:]]+[0-9]+ - .*\((Skipped|Disabled)\)$' "$log")
  CI_PASSED=$((CI_TOTAL - CI_FAILED - CI_SKIPPED))
}

# Runs the tests of a build folder and reports them: ci_ctest DIR STAGE
ci_ctest() {
  local dir=$1 stage=$2
  ci_tempdir
  local log=$REPLY/ctest.log
  ctest --test-dir "$dir" --output-on-failure -j "$VADREL_JOBS" --timeout 900 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  if ! ci_ctest_counts "$log" || ((CI_TOTAL == 0)); then
    ci_summary "$stage" "FAILED: no test result"
    return 1
  fi
  local verdict=""
  ((rc != 0 || CI_FAILED != 0)) && verdict="FAILED: "
  ci_summary "$stage" "${verdict}passed $CI_PASSED/$CI_TOTAL ($CI_SKIPPED skipped, $CI_FAILED failed)"
  [[ -z $verdict ]]
}
