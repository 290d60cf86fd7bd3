#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CI stage: builds the Debian package (scripts/package) and checks it: lintian (no errors), the
# desktop entry (desktop-file-validate), the AppStream data (appstreamcli validate, offline), and
# that the program starts: --version, and the window from the desktop entry's action on the
# simulated tube under a virtual display, ended by SIGTERM with exit status 0.
# With VADREL_PACKAGE_INSTALL=1 and root rights the package is installed with apt-get (and
# removed again afterwards, its dependencies stay); otherwise it is unpacked into a temporary
# folder and run from there.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source scripts/ci-common.sh
source scripts/xvfb-common.sh
stage=package

fail() {
  ci_summary "$stage" "FAILED: $1"
  exit 1
}

bash scripts/setup || fail "set-up"
bash scripts/package || fail "package build"
deb=$(ls out/vadrel-terminal_*.deb 2>/dev/null | head -1)
[[ -n $deb ]] || fail "no package in out/"
name=$(basename "$deb")

echo "== lintian"
ci_tempdir
lintian_log=$REPLY/lintian.log
lintian --pedantic --info "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$lintian_log"
errors=$(grep -c '^E: ' "$lintian_log")
warnings=$(grep -c '^W: ' "$lintian_log")
((errors == 0)) || fail "lintian reports $errors errors"

ci_tempdir
root=$REPLY/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
desktop_file=$root/usr/share/applications/org.vadrel.Terminal.desktop
echo "== desktop-file-validate"
desktop-file-validate "$desktop_file" || fail "desktop-file-validate"
echo "== appstreamcli validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.vadrel.Terminal.metainfo.xml" ||
  fail "appstreamcli validate"

echo "== licence, systemd unit, README's links"
doc=$root/usr/share/doc/vadrel-terminal
grep -q '^License: GPL-3+' "$doc/copyright" || fail "the copyright file does not say GPL-3+"
grep -q '<project_license>GPL-3.0-or-later</project_license>' \
  "$root/usr/share/metainfo/org.vadrel.Terminal.metainfo.xml" || fail "AppStream: no GPL-3.0-or-later"
[[ -f COPYING ]] && grep -q 'GNU GENERAL PUBLIC LICENSE' COPYING || fail "no COPYING"
unlicensed=$(git ls-files -- '*.cpp' '*.h' '*.py' '*.sh' '*CMakeLists.txt' | while IFS= read -r f; do
  head -n 2 "$f" | grep -q 'SPDX-License-Identifier: GPL-3.0-or-later' || echo "$f"
done)
[[ -z $unlicensed ]] || fail "sources without an SPDX line: $(head -n 3 <<<"$unlicensed" | tr '\n' ' ')"
unit=$root/usr/lib/systemd/user/vadrel-terminal.service
[[ -f $unit ]] || fail "the systemd user unit is not in the package"
grep -q '^ExecStart=/usr/bin/vadrel-terminal --headless ' "$unit" || fail "the unit's ExecStart: $(grep ExecStart "$unit")"
while IFS= read -r link; do
  [[ -e $doc/$link ]] || fail "the installed README links to $link, which is not installed"
done < <(grep -oE '\]\([^)#:]+\)' "$doc/README.md" | sed -E 's/^\]\((.*)\)$/\1/')

echo "== cmake --install from a build of the program alone"
rm -rf build-package/desktop/icons build-package/desktop/*.gz
cmake --build build-package --target vadrel-terminal >/dev/null || fail "building the program alone"
ci_tempdir
cmake --install build-package --prefix "$REPLY/prefix" >/dev/null || fail "cmake --install after building the program alone"
[[ -f $REPLY/prefix/share/man/man1/vadrel-terminal.1.gz ]] || fail "no manual page after cmake --install"

installed=""
finish() {
  xvfb_stop
  if [[ -n $installed ]]; then
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q vadrel-terminal >/dev/null
  fi
  rm -rf "${ci_temp_dirs[@]}"
}
trap finish EXIT
if [[ ${VADREL_PACKAGE_INSTALL:-0} == 1 ]]; then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo -n)
  # Installed on a system without Qt's translations, the package brings them (German dialogs).
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q qt6-translations-l10n >/dev/null 2>&1
  echo "== apt-get install ./$deb"
  installed=1
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$deb" ||
    fail "apt-get install"
  program=/usr/bin/vadrel-terminal
  desktop_file=/usr/share/applications/org.vadrel.Terminal.desktop
  [[ -f $desktop_file ]] || fail "the desktop entry is not installed"
else
  program=$root/usr/bin/vadrel-terminal
fi

echo "== $program --version"
version=$("$program" --version) || fail "--version"
[[ $version == "Vadrel Terminal 1.0" ]] || fail "--version printed: $version"

# The desktop entry's own command for the simulated tube; the default port would open a real one.
exec_line=$(awk '/^\[Desktop Action simulation\]/{a=1; next} /^\[/{a=0} a && /^Exec=/{sub(/^Exec=/, ""); print; exit}' "$desktop_file")
[[ $exec_line == "vadrel-terminal /PORT=SIM" ]] || fail "unexpected Exec in the simulation action: $exec_line"
read -r -a command <<<"$exec_line"
command[0]=$program
echo "== ${command[*]} under a virtual display"
xvfb_start 1280x1024 || fail "Xvfb"
XDG_CONFIG_HOME=$REPLY/config xvfb_launch "${command[@]}" || fail "no window from the desktop entry's action"
window=$REPLY
wm_class=$(xprop -id "$window" WM_CLASS | sed -E 's/.*= "[^"]*", "([^"]*)"/\1/')
startup_class=$(sed -n 's/^StartupWMClass=//p' "$desktop_file")
[[ -n $startup_class && $wm_class == "$startup_class" ]] ||
  fail "the window's class $wm_class is not the desktop entry's StartupWMClass $startup_class"
xprop -id "$window" _NET_WM_ICON | grep -q 'Icon (' || fail "the window has no icon"
if grep -q 'qtbase_de.qm not found' "$xvfb_runtime/app.log"; then
  [[ -n $installed ]] && fail "installed, the window's Qt dialogs are English: $(cat "$xvfb_runtime/app.log")"
  echo "(unpacked only: Qt's translations are not installed here)"
fi
xvfb_end_app || fail "the window did not end cleanly on SIGTERM (exit $?)"
xvfb_stop

how="unpacked"
[[ -n $installed ]] && how="installed with apt-get"
ci_summary "$stage" "$name: lintian $errors errors $warnings warnings, desktop entry, AppStream, licence, unit, links, install, window with icon and class ok ($how)"
