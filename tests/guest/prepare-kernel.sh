#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fetches Debian's generic kernel, unpacked, never installed, and caches its image and the USB
# serial modules the guest loads itself (the 8250 driver is built in; the cloud kernel has no
# USB at all). Prints the cache folder on the last line: vmlinuz and modules/*.ko in it.
set -euo pipefail
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/vadrel-terminal
meta=linux-image-amd64
modules=(drivers/usb/common/usb-common.ko drivers/usb/core/usbcore.ko
  drivers/usb/host/xhci-hcd.ko drivers/usb/host/xhci-pci.ko
  drivers/usb/serial/usbserial.ko drivers/usb/serial/ftdi_sio.ko)

fail() {
  echo "prepare-kernel: $*" >&2
  exit 1
}

image_package() {
  apt-cache depends "$meta" 2>/dev/null | sed -nE 's/^ *Depends: (linux-image-[^ ]+-amd64)$/\1/p' |
    head -n 1
}
package=$(image_package)
if [[ -z $package ]]; then
  # The package lists may be missing on a fresh machine.
  apt-get update -q >/dev/null 2>&1 || true
  package=$(image_package)
fi
[[ -n $package ]] || fail "package $meta cannot be had from the configured Debian mirrors"
version=$(apt-cache policy "$package" | sed -nE 's/^ *Candidate: (.+)$/\1/p')
[[ -n $version && $version != "(none)" ]] || fail "package $package cannot be had"

dest=$cache_root/kernel-$package-$version
if [[ ! -f $dest/vmlinuz ]]; then
  mkdir -p "$cache_root"
  work=$(mktemp -d "$cache_root/kernel-fetch.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  echo "prepare-kernel: fetching $package $version"
  (cd "$work" && apt-get download -q "$package=$version" >download.log 2>&1) ||
    { tail -n 5 "$work/download.log" >&2; fail "package $package $version cannot be had"; }
  # Only the image and the modules: the whole package unpacks to some 400 MB.
  dpkg-deb --fsys-tarfile "$work"/*.deb |
    tar -x -C "$work" --wildcards './boot/vmlinuz-*' "${modules[@]/#/./lib/modules/*/kernel/}" ||
    fail "$package lacks the kernel image or one of: ${modules[*]##*/}"
  image=$(find "$work/boot" -name 'vmlinuz-*' | head -n 1)
  [[ -n $image ]] || fail "$package holds no kernel image"
  mkdir -p "$dest.tmp/modules"
  cp "$image" "$dest.tmp/vmlinuz"
  find "$work/lib/modules" -name '*.ko' -exec cp {} "$dest.tmp/modules/" \;
  (($(find "$dest.tmp/modules" -name '*.ko' | wc -l) == ${#modules[@]})) ||
    fail "$package lacks one of the modules: ${modules[*]##*/}"
  rm -rf "$dest" && mv "$dest.tmp" "$dest"
else
  echo "prepare-kernel: cached $package $version"
fi
echo "$dest"
