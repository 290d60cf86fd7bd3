#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# make-initramfs.sh OUT GUEST_INIT MODULE_DIR PROGRAM...: a gzip'd cpio (newc) with GUEST_INIT
# as /init, each PROGRAM under its own name in /, the kernel modules (*.ko) of MODULE_DIR in
# /modules, and the mount points /init fills. All programs static.
set -euo pipefail
out=$1 init=$2 modules=$3
shift 3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"
mkdir -p "$root"/{dev,proc,sys,tmp,modules}
install -m 755 "$init" "$root/init"
for program in "$@"; do install -m 755 "$program" "$root/$(basename "$program")"; done
for module in "$modules"/*.ko; do install -m 644 "$module" "$root/modules/"; done
(cd "$root" && find . -print0 | LC_ALL=C sort -z | cpio --null -o -H newc --quiet) | gzip -1 >"$out"
