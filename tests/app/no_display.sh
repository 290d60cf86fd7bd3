#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The program started without a display: one line that says so, exit status 1.
# /PORT=SIM: whatever happens, no real port is opened.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" /PORT=SIM 2>&1)
rc=$?
printf '%s\n' "$out"
[ "$rc" -eq 1 ] || { echo "exit status $rc, not 1"; exit 1; }
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || { echo "not one line"; exit 1; }
printf '%s' "$out" | grep -q 'keine Anzeige' || { echo "does not say that no display was found"; exit 1; }
