#!/usr/bin/env bash
# The main job, end to end: build kestro-sfx and the i386 stub, pack a sample folder into a
# self-extractor, run it unattended under Wine into a folder whose name has a blank, and show
# where the files went.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
# KESTRO_BUILD_DIR: an already configured build tree to use instead of the host preset's.
if [ -n "${KESTRO_BUILD_DIR:-}" ]; then
  build=$(cd "$KESTRO_BUILD_DIR" && pwd)
  cmake --build "$build" --target kestro-sfx kestro_stub_i686
else
  build="$root/build/host"
  cmake --preset host >/dev/null
  cmake --build --preset host --target kestro-sfx kestro_stub_i686
fi

demo="$root/build/demo"
sample="$demo/Sample Folder"
target="$demo/unpacked here"
exe="$demo/sample-sfx.exe"

# A small sample folder: text, a nested folder, some binary data.
rm -rf "$sample" "$target" "$exe"
mkdir -p "$sample/docs/notes"
printf 'Kestro Self-Extractor demo.\r\nThese files were packed by kestro-sfx build.\r\n' \
  >"$sample/readme.txt"
seq 1 2000 | sed 's/^/line /' >"$sample/docs/numbers.txt"
printf 'remember the milk\n' >"$sample/docs/notes/todo.txt"
head -c 20000 /dev/urandom >"$sample/docs/random.bin"

echo
echo "== Packing '$sample'"
"$build/kestro-sfx" build -o "$exe" --title "Kestro demo" \
  --info "Kestro Self-Extractor demo, built by scripts/demo.sh" "$sample"
"$build/kestro-sfx" list "$exe"

winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }
wtarget=$(winpath "$target")
echo
echo "== Running it unattended under Wine (the i386 stub, through qemu):"
echo "   wine sample-sfx.exe /AUTO \"$wtarget\""
session="$demo/wine"
trap 'bash "$root/scripts/wine-env.sh" stop "$session" >/dev/null 2>&1 || true' EXIT
bash scripts/wine-env.sh start "$session"
# shellcheck disable=SC1091
. "$session/session.env"
status=0
timeout 120 /usr/lib/wine/wine "$exe" /AUTO "$wtarget" </dev/null >"$demo/wine.log" 2>&1 \
  || status=$?
echo "   the self-extractor ended with exit code $status"

echo
echo "== The files went to $wtarget"
echo "   (on this machine: $target)"
if [ ! -d "$target" ]; then
  echo "   nothing was extracted" >&2
  exit 1
fi
(cd "$target" && find . -type f -printf '%TY-%Tm-%Td %TH:%TM:%.2TS %10s  %P\n' | sort -k4)
if diff -r "$sample" "$target/Sample Folder" >/dev/null; then
  echo "== Every file is byte-equal to its source."
else
  echo "== The extracted files differ from the sources:" >&2
  diff -r "$sample" "$target/Sample Folder" >&2 || true
  exit 1
fi
