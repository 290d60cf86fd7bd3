#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds qemu-system-x86_64 from Debian's source package of the installed QEMU, with
# loopback-msr.patch (the 16550's loopback) and usb-serial-loopback.patch (the FTDI adapter's)
# applied, and caches it. Prints the binary's path on the last line.
# The source comes through a private apt list set, made from the system's Debian mirrors
# with deb-src added; the system's own apt state is left alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
patches=("$here/loopback-msr.patch" "$here/usb-serial-loopback.patch")
jobs=${GUEST_BUILD_JOBS:-4}
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/vadrel-terminal

fail() {
  echo "prepare-emulator: $*" >&2
  exit 1
}

version=$(dpkg-query -W -f='${source:Version}' qemu-system-x86 2>/dev/null) ||
  fail "package qemu-system-x86 is not installed (its version names the source to build)"
configure_options=(--target-list=x86_64-softmmu --without-default-features --enable-tcg
  --disable-werror --disable-docs --disable-install-blobs
  --firmwarepath=/usr/share/qemu:/usr/share/seabios:/usr/lib/ipxe/qemu)
key=$( (echo "$version" "${configure_options[*]}"; cat "${patches[@]}") | sha256sum | cut -c1-16)
dest=$cache_root/qemu-$key
if [[ -x $dest/qemu-system-x86_64 ]]; then
  echo "prepare-emulator: cached build of qemu $version with the patches"
  echo "$dest/qemu-system-x86_64"
  exit 0
fi

for tool in meson ninja flex bison dpkg-source; do
  command -v "$tool" >/dev/null || fail "tool $tool is missing (scripts/setup installs it)"
done
mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/qemu-build.XXXXXX")
trap 'rm -rf "$work"' EXIT

# deb-src entries for the system's Debian mirrors, one-line and deb822 formats alike.
mkdir -p "$work/apt/lists/partial" "$work/apt/parts" "$work/apt/cache/archives/partial"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -e $f ]] || continue
  sed -nE 's/^deb[[:space:]]+/deb-src /p' "$f"
done >"$work/apt/sources.list"
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -e $f ]] || continue
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /(^|\n)Types:[^\n]*deb([ \n]|$)/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" \
    >"$work/apt/parts/$(basename "$f")"
done
apt_options=(-o Dir::Etc::SourceList="$work/apt/sources.list"
  -o Dir::Etc::SourceParts="$work/apt/parts" -o Dir::State::Lists="$work/apt/lists"
  -o Dir::Cache="$work/apt/cache" -o Dir::State::status=/var/lib/dpkg/status
  -o APT::Get::List-Cleanup=false -o Debug::NoLocking=true)
echo "prepare-emulator: fetching Debian's source of qemu $version"
apt-get "${apt_options[@]}" update -q >"$work/apt-update.log" 2>&1 ||
  { cat "$work/apt-update.log" >&2; fail "cannot read the source lists of the Debian mirrors"; }
(cd "$work" && apt-get "${apt_options[@]}" source -q "qemu=$version" >apt-source.log 2>&1) ||
  { tail -n 20 "$work/apt-source.log" >&2; fail "the source package qemu $version cannot be had"; }
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qemu-*' | head -n 1)
[[ -n $src ]] || fail "the source package did not unpack"

echo "prepare-emulator: patching and building (${jobs} jobs)"
for patch in "${patches[@]}"; do
  patch -d "$src" -p1 --forward <"$patch" >/dev/null ||
    fail "$(basename "$patch") does not apply to qemu $version"
done
mkdir "$src/build"
(cd "$src/build" && ../configure "${configure_options[@]}" >"$work/configure.log" 2>&1) ||
  { tail -n 30 "$work/configure.log" >&2; fail "configure failed"; }
ninja -C "$src/build" -j "$jobs" qemu-system-x86_64 >"$work/build.log" 2>&1 ||
  { tail -n 30 "$work/build.log" >&2; fail "build failed"; }
mkdir -p "$dest.tmp"
cp "$src/build/qemu-system-x86_64" "$dest.tmp/"
echo "$version" >"$dest.tmp/source-version"
rm -rf "$dest" && mv "$dest.tmp" "$dest"
echo "prepare-emulator: built qemu $version with the patches"
echo "$dest/qemu-system-x86_64"
