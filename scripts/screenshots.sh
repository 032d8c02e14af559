#!/usr/bin/env bash
# The README's pictures of the dialog, taken from self-extractors built here and run under
# Xvfb + Wine (the session of scripts/wine-env.sh, in a prefix of its own). Run by hand after a
# host build; not part of the test suite.
#
#   scripts/screenshots.sh [BUILD_DIR]      (default: build/host)
#
# Writes docs/dialog-main.png (the main dialog), docs/dialog-meter.png (the meter half way
# through an unattended run), docs/dialog-password.png (the password prompt after Unzip) and
# docs/dialog-run.png (the main dialog of a file built with --run: the post-extraction box),
# docs/dialog-192dpi.png (the main dialog at 192 DPI) and docs/dialog-de.png, dialog-ja.png,
# dialog-he.png (the main dialog for a user whose Windows speaks German, Japanese or Hebrew).
# KESTRO_SCREENSHOT_STUB names another stub (e.g. stub-x64/kestro-stub-x64.exe) to build from;
# KESTRO_SCREENSHOTS lists the pictures to take (main meter password run scale languages;
# default all).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/host}" && pwd)
sfx=$build/kestro-sfx
stub=${KESTRO_SCREENSHOT_STUB:-$build/stub-i686/kestro-stub.exe}
driver=$build/wine/kestro-wine-driver.exe
session=$build/screenshots
work=$session/work
docs=$root/docs
wine_env=$root/scripts/wine-env.sh
WINE32=/usr/lib/wine/wine
WINE64=/usr/lib/wine/wine64
case "$stub" in *x64*) wine=$WINE64 ;; *) wine=$WINE32 ;; esac

for f in "$sfx" "$stub" "$driver"; do
  [ -f "$f" ] || { echo "screenshots: $f is missing (build $build first)" >&2; exit 1; }
done
for tool in xwininfo import convert python3; do
  command -v $tool >/dev/null || { echo "screenshots: $tool is needed" >&2; exit 1; }
done

wanted() { [[ " ${KESTRO_SCREENSHOTS:-main meter password run scale languages} " == *" $1 "* ]]; }
winpath() { local p; p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); echo "Z:${p//\//\\}"; }

bash "$wine_env" start "$session"
trap 'bash "$wine_env" stop "$session"' EXIT
# shellcheck disable=SC1091
. "$session/session.env"

# Wine's own fonts (its MS Sans Serif and the Marlett glyphs of the caption buttons) give the
# templates their intended metrics; without them Wine falls back to a wider system font.
# They go into this prefix only.
if [ ! -e /usr/share/wine/fonts/marlett.ttf ]; then
  fonts=$session/fonts-wine/usr/share/wine/fonts
  if [ ! -d "$fonts" ]; then
    (cd "$session" && apt-get download fonts-wine >/dev/null 2>&1 &&
       dpkg-deb -x fonts-wine_*.deb fonts-wine) ||
      echo "screenshots: no fonts-wine; the pictures use Wine's fallback fonts" >&2
  fi
  if [ -d "$fonts" ]; then cp -n "$fonts"/* "$WINEPREFIX/drive_c/windows/Fonts/"; fi
fi

# The sample: two small files and one of 13 MB that keeps the meter up for a few seconds.
rm -rf "$work"
mkdir -p "$work/sample/docs" "$work/sample/data"
python3 - "$work/sample" <<'EOF'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(7)
with open(os.path.join(root, "readme.txt"), "w", newline="\r\n") as f:
    f.write("Kestro sample archive.\n" * 40)
with open(os.path.join(root, "docs", "numbers.txt"), "w") as f:
    f.write("".join("%d\n" % i for i in range(20000)))
regions = ["north", "south", "east", "west", "centre"]
words = "alpha beta gamma delta river stone cloud maple cedar quartz amber violet".split()
with open(os.path.join(root, "data", "survey-2026.csv"), "w") as f:
    f.write("id,region,score,comment\n")
    for i in range(400000):
        f.write("%d,%s,%d,%s %s %d\n" % (i, rnd.choice(regions), rnd.randrange(1000),
                                         rnd.choice(words), rnd.choice(words),
                                         rnd.randrange(100000)))
EOF
sample=("$work/sample/readme.txt" "$work/sample/docs" "$work/sample/data")
target='C:\Kestro Demo'
out="$WINEPREFIX/drive_c/Kestro Demo"
if wanted main || wanted meter || wanted scale || wanted languages; then
  "$sfx" build -o "$work/demo.exe" --stub "$stub" --folder "$target" "${sample[@]}"
fi
if wanted password; then
  "$sfx" build -o "$work/secret.exe" --stub "$stub" --folder "$target" --encrypt kestro \
    "$work/sample/readme.txt" "$work/sample/docs"
fi
if wanted run; then
  "$sfx" build -o "$work/setup.exe" --stub "$stub" --folder "$target" --run readme.txt \
    "$work/sample/readme.txt" "$work/sample/docs"
fi

# Geometry (WxH+X+Y) of the top-level window with this exact caption (or, with a second
# argument, whose caption holds it), once it exists.
window_geometry() {
  local caption=$1 line
  for _ in $(seq 1 600); do
    if [ -n "${2:-}" ]; then
      line=$(xwininfo -root -tree | grep -F "$caption" | grep -F '": (' | head -n1 || true)
    else
      line=$(xwininfo -root -tree | grep -F "\"$caption\": (" | head -n1 || true)
    fi
    if [ -n "$line" ]; then
      grep -o '[0-9]*x[0-9]*+[0-9-]*+[0-9-]*' <<<"$line" | head -n1
      return 0
    fi
    sleep 0.1
  done
  echo "screenshots: no window \"$caption\"" >&2
  return 1
}

# The window with this caption (third argument: whose caption holds it), cropped from the screen
# into a PNG.
shoot() {
  local caption=$1 file=$2 geometry
  geometry=$(window_geometry "$caption" "${3:-}")
  import -window root -crop "$geometry" +repage "$work/shot.png"
  convert "$work/shot.png" -strip -define png:compression-level=9 "$file"
  echo "screenshots: $file ($geometry)"
}

mkdir -p "$docs"
cd "$work"

# 1. The main dialog as it opens (and 4., the same for a file with a post-extraction command).
shoot_opened() {
  local exe=$1 file=$2
  "$wine" "$exe" </dev/null >"$exe.log" 2>&1 &
  pid=$!
  window_geometry "Kestro Self-Extractor - $exe" >/dev/null
  sleep 1.5  # first paint
  shoot "Kestro Self-Extractor - $exe" "$file"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}
if wanted main; then shoot_opened demo.exe "$docs/dialog-main.png"; fi
if wanted run; then shoot_opened setup.exe "$docs/dialog-run.png"; fi

# 2. The meter half way: an unattended run, stopped while half of the bytes are written. The
# archive's end record lies past 512 KiB, so the meter is up from the first byte.
if wanted meter; then
total=$(find "$work/sample" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
rm -rf "$out"
"$wine" demo.exe /AUTO </dev/null >demo-2.log 2>&1 &
pid=$!
written=0
while kill -0 "$pid" 2>/dev/null; do
  written=$({ find "$out" -type f -printf '%s\n' 2>/dev/null || true; } |
            awk '{s += $1} END {print s + 0}')
  [ "$written" -ge $((total / 2)) ] && break
  sleep 0.02
done
if [ "$written" -lt $((total / 2)) ]; then
  echo "screenshots: the run ended before half way" >&2
  exit 1
fi
kill -STOP "$pid"
sleep 0.5
shoot "Kestro Self-Extractor - demo.exe" "$docs/dialog-meter.png"
kill -CONT "$pid"
wait "$pid" || true
echo "screenshots: stopped at $written of $total bytes"
fi

# 3. The password prompt: the driver presses Unzip, types a password and waits for the picture.
if wanted password; then
printf '%s\n' \
  "when	caption=Kestro Self-Extractor - secret.exe	id=1" \
  "do	click	1" \
  "when	caption=Kestro Self-Extractor - Password	id=402" \
  "do	settext	402	kestro" \
  "do	sleep	6000" \
  "do	click	2" \
  "when	caption=Kestro Self-Extractor - secret.exe	id=2" \
  "do	click	2" >steps.txt
"$WINE64" "$driver" --out "$(winpath transcript.jsonl)" --scenario "$(winpath steps.txt)" \
  --timeout 60 -- "$(winpath secret.exe)" </dev/null >driver.log 2>&1 &
pid=$!
window_geometry "Kestro Self-Extractor - Password" >/dev/null
sleep 2  # the password typed in and painted
shoot "Kestro Self-Extractor - Password" "$docs/dialog-password.png"
wait "$pid" || echo "screenshots: the driver ended with $? (see $work/driver.log)" >&2
fi

# 5. The scale and the languages: the main dialog at 192 DPI (the prefix's LogPixels), and for a
# user of a German, Japanese and Hebrew Windows (Wine takes the language from the locale, made
# here with localedef). Wine's Tahoma lacks Japanese and Hebrew, which Windows' Tahoma has or
# links: for those two the dialog faces are DejaVu Sans or WenQuanYi Micro Hei meanwhile.
reg_desktop() {
  "$WINE64" reg.exe add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
    >/dev/null 2>&1
}
substitutes='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
ui_font() {
  local face
  for face in "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma"; do
    if [ "$1" = Tahoma ] && [ "$face" = Tahoma ]; then
      "$WINE64" reg.exe delete "$substitutes" /v "$face" /f >/dev/null 2>&1 || true
    else
      "$WINE64" reg.exe add "$substitutes" /v "$face" /t REG_SZ /d "$1" /f >/dev/null 2>&1
    fi
  done
}
shoot_in() {  # LOCALE DPI FACE FILE
  local locale=$1 dpi=$2 face=$3 file=$4 locales=$session/locales
  if [ "$locale" != C.UTF-8 ] && [ ! -d "$locales/$locale" ]; then
    mkdir -p "$locales"
    localedef -i "${locale%%.*}" -f UTF-8 "$locales/$locale" 2>/dev/null || true
  fi
  reg_desktop "$dpi"
  ui_font "$face"
  LOCPATH=$locales LANG=$locale LC_ALL=$locale "$wine" demo.exe </dev/null >demo-lang.log 2>&1 &
  pid=$!
  window_geometry "demo.exe" partial >/dev/null
  sleep 1.5
  shoot "demo.exe" "$file" partial
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  reg_desktop 96
  ui_font Tahoma
}
if wanted scale; then shoot_in C.UTF-8 192 Tahoma "$docs/dialog-192dpi.png"; fi
if wanted languages; then
  shoot_in de_DE.UTF-8 96 Tahoma "$docs/dialog-de.png"
  shoot_in ja_JP.UTF-8 96 "WenQuanYi Micro Hei" "$docs/dialog-ja.png"
  shoot_in he_IL.UTF-8 96 "DejaVu Sans" "$docs/dialog-he.png"
fi
