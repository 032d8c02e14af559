#!/usr/bin/env bash
# One Wine session for a batch of whole-program runs: a 64-bit prefix made once under the build
# tree, one Xvfb display and a persistent wineserver kept warm between runs.
#
#   wine-env.sh start DIR   make sure binfmt, prefix, display and server are up (idempotent)
#   wine-env.sh stop DIR    end the display and the server that `start` left running
#   wine-env.sh env DIR     print the environment of the session (shell `export` lines)
#   wine-env.sh run DIR CMD...   run one command inside the session (starting it when needed)
#
# DIR holds the prefix (DIR/prefix) and the session file (DIR/session.env).
set -euo pipefail

WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

cmd=${1:-}
dir=${2:-}
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop|env|run DIR [CMD...]" >&2
  exit 2
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
session="$dir/session.env"

base_env() {
  export WINEPREFIX="$dir/prefix" WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  # The extracted files carry DOS times in local time: keep it fixed.
  export TZ=UTC
}

ensure_binfmt() {
  # 32-bit Linux code (Wine's 32-bit loader) runs through qemu's user-mode emulator.
  [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] && return 0
  if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || true
  fi
  if [ -w /proc/sys/fs/binfmt_misc/register ]; then
    # binfmt_misc decodes the \x escapes itself.
    echo ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
      > /proc/sys/fs/binfmt_misc/register 2>/dev/null || true
  fi
  if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    echo "wine-env: no binfmt handler for 32-bit ELF; 32-bit programs will not start" >&2
  fi
}

# Wine's own fonts (Tahoma behind "MS Shell Dlg 2", MS Sans Serif, Marlett for the caption
# buttons), from Debian's fonts-wine, in the prefix's font folder: this Wine does not look for
# them where the package puts them, and without them every face falls back to one wider font,
# so that the dialogs would be measured in a font they are never shown in on Windows.
ensure_wine_fonts() {
  local fonts=/usr/share/wine/fonts
  [ -e "$fonts/tahoma.ttf" ] || return 0
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp -n "$fonts"/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
}

ensure_prefix() {
  base_env
  if [ -f "$WINEPREFIX/.kestro-ready" ]; then ensure_wine_fonts; return 0; fi
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # No display needed while the prefix is made.
  DISPLAY='' timeout 300 "$WINE64" wineboot.exe -i >/dev/null 2>&1
  # Unmanaged windows: with no window manager on the display, Wine otherwise waits 2 s for a
  # withdrawn state after every window that closes.
  DISPLAY='' timeout 60 "$WINE64" reg.exe add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
    >/dev/null 2>&1
  timeout 120 "$WINESERVER" -w
  ensure_wine_fonts
  touch "$WINEPREFIX/.kestro-ready"
}

session_alive() {
  [ -f "$session" ] || return 1
  # shellcheck disable=SC1090
  . "$session"
  [ -n "${KESTRO_XVFB_PID:-}" ] && kill -0 "$KESTRO_XVFB_PID" 2>/dev/null || return 1
  [ -n "${KESTRO_SERVER_PID:-}" ] && kill -0 "$KESTRO_SERVER_PID" 2>/dev/null
}

start_session() {
  ensure_binfmt
  ensure_prefix
  if session_alive; then return 0; fi
  stop_session
  base_env
  # Xvfb picks a free display and tells us its number.
  local fifo="$dir/displayfd"
  rm -f "$fifo"
  # Long-lived processes get no inherited descriptors: a test harness waits for its pipes.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" </dev/null >"$dir/xvfb.log" 2>&1 &
  local xpid=$!
  local n=""
  for _ in $(seq 1 100); do
    n=$(head -n1 "$fifo" 2>/dev/null || true)
    [ -n "$n" ] && break
    kill -0 "$xpid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$n" ]; then
    kill "$xpid" 2>/dev/null || true
    echo "wine-env: Xvfb did not start (see $dir/xvfb.log)" >&2
    exit 1
  fi
  export DISPLAY=":$n"
  # A persistent server keeps the prefix's services running between programs.
  "$WINESERVER" -p </dev/null >/dev/null 2>&1
  local spid=""
  for _ in $(seq 1 50); do
    # Several prefixes may each have their own server: pick ours by its environment.
    for p in $(pgrep -f "wineserver" || true); do
      if { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
        spid=$p
      fi
    done
    [ -n "$spid" ] && break
    sleep 0.1
  done
  cat >"$session" <<EOF
export WINEPREFIX="$WINEPREFIX" WINEARCH=win64 WINEDEBUG=-all TZ=UTC
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES"
export DISPLAY="$DISPLAY"
KESTRO_XVFB_PID=$xpid
KESTRO_SERVER_PID=$spid
EOF
  # Warm the services (explorer for the desktop, services.exe) once.
  timeout 120 "$WINE64" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

stop_session() {
  base_env
  if [ -f "$session" ]; then
    # shellcheck disable=SC1090
    . "$session"
    "$WINESERVER" -k 2>/dev/null || true
    if [ -n "${KESTRO_XVFB_PID:-}" ] && kill -0 "$KESTRO_XVFB_PID" 2>/dev/null; then
      kill "$KESTRO_XVFB_PID" 2>/dev/null || true
    fi
    rm -f "$session"
  elif [ -d "$WINEPREFIX" ]; then
    "$WINESERVER" -k 2>/dev/null || true
  fi
}

case "$cmd" in
  start) start_session ;;
  stop) stop_session ;;
  env) start_session; cat "$session" ;;
  run)
    shift 2
    start_session
    # shellcheck disable=SC1090
    . "$session"
    exec "$@"
    ;;
  *) echo "wine-env: unknown command $cmd" >&2; exit 2 ;;
esac
