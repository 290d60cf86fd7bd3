#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CI stage: the include rules of the layers, read from the sources (no build). The Qt-free cores
# include no Qt header and no window part; no layer includes a layer above it (platform <
# serial < files, acquisition < statistics, recording < app; files and acquisition stay apart,
# statistics and recording too; publishing above both, web above publishing); a window part (qt/)
# includes only window parts of its own layer or below; no include climbs out with "../".
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source scripts/ci-common.sh
stage=layers

# The layers a layer may include, itself first.
declare -A allowed=(
  [platform]="platform"
  [serial]="serial platform"
  [files]="files serial platform"
  [acquisition]="acquisition serial platform"
  [statistics]="statistics acquisition serial platform"
  [recording]="recording acquisition files serial platform"
  [publishing]="publishing recording statistics acquisition files serial platform"
  [web]="web publishing recording statistics acquisition files serial platform"
  [app]="app web publishing recording statistics acquisition files serial platform"
)

violations=0
checked=0
report() {
  echo "$1: $2"
  violations=$((violations + 1))
}

# Qt-free: every file of a layer outside its qt/ part, and the command line in app/.
qt_free() {
  case $1 in
    */qt/*) return 1 ;;
    app/command_line.* | app/display_check.*) return 0 ;;
    app/*) return 1 ;;
  esac
  return 0
}

while IFS= read -r file; do
  checked=$((checked + 1))
  layer=${file%%/*}
  while IFS=: read -r line text; do
    header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]*)[">].*/\1/' <<<"$text")
    where="$file:$line"
    if [[ $header == ../* || $header == */../* ]]; then
      report "$where" "relative include \"$header\""
      continue
    fi
    if qt_free "$file"; then
      if [[ $text == *'<'* ]] && [[ $header =~ ^(Q[A-Za-z]*|qcustomplot\.h)$ || $header == Qt*/* ]]; then
        report "$where" "Qt header <$header> in a Qt-free core"
        continue
      fi
      if [[ $header == */qt/* || $header == app/widgets/* ]]; then
        report "$where" "window part \"$header\" in a Qt-free core"
        continue
      fi
    fi
    [[ $text == *'"'* ]] || continue
    target=${header%%/*}
    [[ -n ${allowed[$target]+x} && $header == */* ]] || continue
    if [[ " ${allowed[$layer]} " != *" $target "* ]]; then
      report "$where" "$layer/ includes \"$header\" from a layer it may not use"
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file")
done < <(git ls-files -- 'platform/*' 'serial/*' 'files/*' 'acquisition/*' 'statistics/*' \
  'recording/*' 'publishing/*' 'web/*' 'app/*' |
  grep -E '\.(h|cpp)$')

if ((checked == 0)); then
  ci_summary "$stage" "FAILED: no source found"
  exit 1
fi
if ((violations > 0)); then
  ci_summary "$stage" "FAILED: $violations includes break the layers ($checked files)"
  exit 1
fi
ci_summary "$stage" "passed: $checked files keep the layers"
