# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# A virtual X display for the screenshots and the package check (sourced, not run).

# xvfb_start [WxH]: starts Xvfb on a free display and exports DISPLAY, QT_QPA_PLATFORM=xcb and a
# private XDG_RUNTIME_DIR. The caller ends it with xvfb_stop (put it in the script's EXIT trap).
xvfb_start() {
  local size=${1:-1600x1000} n=90
  while [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]]; do n=$((n + 1)); done
  xvfb_runtime=$(mktemp -d)
  chmod 700 "$xvfb_runtime"
  Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp >"$xvfb_runtime/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local _
  for _ in $(seq 100); do
    [[ -e /tmp/.X11-unix/X$n ]] && break
    sleep 0.1
  done
  [[ -e /tmp/.X11-unix/X$n ]] || { echo "xvfb: display :$n did not start" >&2; return 1; }
  export DISPLAY=":$n" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$xvfb_runtime
}

xvfb_stop() {
  [[ -n ${xvfb_app_pid:-} ]] && kill "$xvfb_app_pid" 2>/dev/null
  [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  [[ -n ${xvfb_runtime:-} ]] && rm -rf "$xvfb_runtime"
  xvfb_app_pid="" xvfb_pid="" xvfb_runtime=""
}

# xvfb_launch COMMAND...: starts the program in the background (its pid in xvfb_app_pid) and waits
# up to 30 s for its window "Vadrel Terminal 1.0"; the window's id is in REPLY.
xvfb_launch() {
  "$@" >"$xvfb_runtime/app.log" 2>&1 &
  xvfb_app_pid=$!
  local _
  for _ in $(seq 300); do
    if REPLY=$(xdotool search --onlyvisible --name '^Vadrel Terminal 1\.0$' 2>/dev/null | head -1) &&
      [[ -n $REPLY ]]; then
      return 0
    fi
    kill -0 "$xvfb_app_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "xvfb: no window from $*; its output:" >&2
  cat "$xvfb_runtime/app.log" >&2
  return 1
}

# xvfb_end_app: ends the program with SIGTERM (its normal close path) and returns its exit status.
xvfb_end_app() {
  kill -TERM "$xvfb_app_pid" 2>/dev/null
  local rc=0
  wait "$xvfb_app_pid" || rc=$?
  xvfb_app_pid=""
  return $rc
}
