#!/usr/bin/env bash
# Sets up, builds and makes the demo storage on first run, then starts a program on it:
#   bash scripts/run.sh            KestoServer, the recording console, on the demo storage
#   bash scripts/run.sh player     VantelPlayer, the record player, with the demo storage's
#                                  record files in its play list on its first start
#   bash scripts/run.sh event      PavoServer, the event console
#   bash scripts/run.sh manager    VantelServer, the management console, whose server list
#                                  starts and stops the other two
# Further arguments go to the program. Without a display it starts under a virtual X server (Xvfb).
set -euo pipefail

# True when the player has kept no settings yet under the configuration folder $1 (its settings
# file lies in <config>/VantelPlayer/ or <config>/<organisation>/VantelPlayer/): its first start.
player_first_start() {
  local config=$1 file
  for file in "$config"/*/VantelPlayer/PlayerConfig.xml "$config"/VantelPlayer/PlayerConfig.xml; do
    # A pattern that matches nothing stays as it is, and names no file.
    if [ -e "$file" ]; then return 1; fi
  done
  return 0
}

main() {
  cd "$(dirname "$0")/.."
  local PROGRAM=KestoServer
  case "${1:-}" in
    player) PROGRAM=VantelPlayer; shift ;;
    event) PROGRAM=PavoServer; shift ;;
    manager) PROGRAM=VantelServer; shift ;;
  esac
  bash scripts/setup.sh
  bash scripts/build.sh
  local BUILD_DIR=${BUILD_DIR:-build}
  local BIN="$PWD/$BUILD_DIR/bin"
  if [ ! -f "$BIN/kestostorage.ini" ]; then
    bash scripts/make_demo_storage.sh "$BIN"
  fi
  local ARGS=("$@")
  if [ "$PROGRAM" = VantelPlayer ] && [ ${#ARGS[@]} -eq 0 ]; then
    # First start only (no settings kept yet): the demo storage's record files, ready to play.
    # Later starts show the list as the operator left it.
    if player_first_start "${XDG_CONFIG_HOME:-$HOME/.config}"; then
      local ROOT
      ROOT=$(sed -n 's/^root=//p' "$BIN/kestostorage.ini" | head -n1)
      case "$ROOT" in /*) ;; *) ROOT="$BIN/$ROOT" ;; esac
      if [ -d "$ROOT" ]; then ARGS=("$ROOT"); fi
    fi
  fi
  if [ -z "${DISPLAY:-}" ]; then
    echo "No DISPLAY: starting $PROGRAM under Xvfb."
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$BIN/$PROGRAM" ${ARGS[@]+"${ARGS[@]}"}
  fi
  exec "$BIN/$PROGRAM" ${ARGS[@]+"${ARGS[@]}"}
}

# Sourced (by its test), it only defines its functions.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then main "$@"; fi
