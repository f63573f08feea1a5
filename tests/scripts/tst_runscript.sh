#!/usr/bin/env bash
# scripts/run.sh adds the demo records to the player's list on its first start only: once the
# player has kept its settings (in <config>/VantelPlayer/ or <config>/<organisation>/VantelPlayer/),
# later starts leave the list as the operator left it. Usage: tst_runscript.sh <source folder>
set -u
source "$1/scripts/run.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
n=0
# case <name> <expected: first|later> <files to make under the configuration folder...>
case_of() {
  local name=$1 expected=$2 config="$work/case$n/config folder"
  shift 2
  n=$((n + 1))
  mkdir -p "$config"
  local f
  for f in "$@"; do
    mkdir -p "$(dirname "$config/$f")"
    if [ "${f%/}" != "$f" ]; then mkdir -p "$config/$f"; else : >"$config/$f"; fi
  done
  local got=later
  if player_first_start "$config"; then got=first; fi
  if [ "$got" = "$expected" ]; then
    echo "PASS   : $name"
  else
    echo "FAIL!  : $name: $got start, expected $expected"
    failed=1
  fi
}
case_of "nothing kept" first
case_of "a folder but no settings" first VantelPlayer/ VantelPlayer/lists/
case_of "settings without organisation" later VantelPlayer/PlayerConfig.xml
case_of "settings under an organisation" later Vantel/VantelPlayer/PlayerConfig.xml
case_of "another program's settings" first Other/PlayerConfig.xml KestoServer/PlayerConfig.xml
exit $failed
