#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CI stage: the POSIX backend's tests on real Linux serial drivers, in a small guest under
# emulation: on the 8250/16550 driver (the guest's second UART in loopback), again with that
# driver treated as unknown, and on ftdi_sio with an emulated FTDI adapter whose modem lines are
# looped back. Prepares (and caches, under ${XDG_CACHE_HOME:-~/.cache}/vadrel-terminal) the
# patched emulator and Debian's generic kernel with its USB serial modules, builds the guest
# tests statically into build-guest/, boots them with /init and reads each run's result from
# the guest's console: the lines the guest prints, never the emulator's exit status.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source scripts/ci-common.sh
stage=real-driver
jobs=$(($(nproc) < 4 ? $(nproc) : 4))

bash scripts/setup || { ci_summary "$stage" "FAILED: set-up"; exit 1; }
ci_tempdir
work=$REPLY

if ! GUEST_BUILD_JOBS=$jobs bash tests/guest/prepare-emulator.sh 2>&1 | tee "$work/emulator.log"; then
  ci_summary "$stage" "FAILED: $(grep '^prepare-emulator: ' "$work/emulator.log" | tail -n 1 | cut -d' ' -f2-)"
  exit 1
fi
emulator=$(tail -n 1 "$work/emulator.log")
if ! bash tests/guest/prepare-kernel.sh 2>&1 | tee "$work/kernel.log"; then
  ci_summary "$stage" "FAILED: $(grep '^prepare-kernel: ' "$work/kernel.log" | tail -n 1 | cut -d' ' -f2-)"
  exit 1
fi
kernel_dir=$(tail -n 1 "$work/kernel.log")

if ! cmake -S . -B build-guest -G Ninja -DCMAKE_BUILD_TYPE=Release -DVADREL_WITH_GUI=OFF \
  -DVADREL_WITH_TESTS=OFF -DVADREL_WITH_BENCH=OFF -DVADREL_WITH_GUEST_TESTS=ON >/dev/null ||
  ! cmake --build build-guest -j "$jobs" --target guest_init real_driver_tests ftdi_driver_tests; then
  ci_summary "$stage" "FAILED: build of the guest tests"
  exit 1
fi
bash tests/guest/make-initramfs.sh "$work/initramfs.gz" build-guest/tests/guest/guest_init \
  "$kernel_dir/modules" build-guest/tests/guest/real_driver_tests \
  build-guest/tests/guest/ftdi_driver_tests ||
  { ci_summary "$stage" "FAILED: initramfs"; exit 1; }

# ttyS0 is the guest's console (into the log), ttyS1 the UART under test; the FTDI adapter sits
# on an xHCI controller, its data going nowhere.
console=$work/console.log
timeout 900 "$emulator" -machine pc -accel tcg -m 128 -nodefaults -display none -no-reboot \
  -kernel "$kernel_dir/vmlinuz" -initrd "$work/initramfs.gz" -append "console=ttyS0 quiet panic=-1" \
  -chardev file,id=console,path="$console" -serial chardev:console -serial null \
  -device qemu-xhci -chardev null,id=ftdi \
  -device usb-serial,chardev=ftdi,always-plugged=on,modem-loopback=on \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04
touch "$console"
sed -i 's/\r$//' "$console"  # the guest's terminal ends lines with CR LF
cat "$console"

# Each run: its name in the guest, its words in the summary, its count lines and how many.
runs=("8250|on the 8250|real_driver|2" "8250-unknown|with it treated as unknown|real_driver|2"
  "ftdi|on ftdi_sio|real_driver_ftdi|2")
results=() counts=() verdict=""
for run in "${runs[@]}"; do
  IFS='|' read -r name words count_name count_lines <<<"$run"
  section=$(sed -n "/^guest: run $name\$/,/^guest: run $name exit /p" "$console")
  total=$(sed -nE 's/^\[==========\] ([0-9]+) tests? from .* ran\..*/\1/p' <<<"$section" | tail -n 1)
  passed=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' <<<"$section" | tail -n 1)
  result=$(sed -nE "s/^guest: run $name exit ([0-9]+)\$/\1/p" <<<"$section")
  lines=$(sed -nE "s/^$count_name changes=([0-9]+) counted=([0-9]+) .*/\2\/\1/p" <<<"$section")
  found=$(grep -c . <<<"$lines")
  if [[ -z $result ]]; then
    results+=("no result $words")
    verdict="FAILED: "
    continue
  fi
  results+=("${passed:-0}/${total:-0} $words")
  counts+=("$name ${lines//$'\n'/ }")
  if ((result != 0)) || [[ -z $total ]] || ((total == 0 || ${passed:-0} != total)); then
    verdict="FAILED: "
  elif ((found != count_lines)); then
    results[-1]+=" (count lines: $found of $count_lines)"
    verdict="FAILED: "
  fi
done
summary="${verdict}passed $(printf '%s, ' "${results[@]}")"
summary="${summary%, }; CTS changes counted $(printf '%s, ' "${counts[@]}")"
ci_summary "$stage" "${summary%, }"
[[ -z $verdict ]]
