#!/usr/bin/env bash
# The built self-extractor itself, run unattended (/AUTO into a folder) under wine64 in Xvfb,
# against two references on the same archive: `kestro-sfx extract` (the same engine, natively)
# and a minimal Win32 program that writes the same files with the same sizes in 2048-byte
# WriteFile calls under the same Wine (bench/win32_writer.c: the floor of the file calls).
# Archives: one compressible file of MB megabytes (text of this machine, repeated), about 60 MB
# of real files (bench/corpus_files.py), and a source tree of about 3,000 small files (headers of
# /usr/include), all zip -6. Runs alternate (sfx, extract, writer, ...); medians are printed
# with their ratios, and again with the start taken out: each program's median on a one-file
# archive of a few bytes (chiefly a program's start under Wine, tens of ms on Windows) is
# subtracted from its own times. For the source tree the Wine server requests per file of the
# self-extractor (/SILENT) and of the writer are counted too (one run each under
# WINEDEBUG=+server, the start archive's count taken out). The i386 stub runs under Wine
# through qemu's user-mode emulator: its ratio is printed too, labelled emulated, from fewer runs.
#
# usage: bench/bench_sfx.sh [BUILD_DIR] [RUNS] [EMULATED_RUNS] [MB]
# BUILD_DIR holds kestro-sfx and both stubs (default build/host); RUNS default 5; EMULATED_RUNS
# default 1 (0 leaves the i386 stub out); MB default 200. The Wine prefix is kept in
# BUILD_DIR/bench-wine.
. "$(dirname "$0")/common.sh"
runs="${2:-5}"
emulated_runs="${3:-1}"
mb="${4:-200}"

work="$(mktemp -d "${TMPDIR:-/tmp}/kestro-bench-sfx.XXXXXX")"
wine_dir="$build/bench-wine"
cleanup() {
    bash "$here/scripts/wine-env.sh" stop "$wine_dir" > /dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

x86_64-w64-mingw32-gcc -O2 -o "$work/writer.exe" "$here/bench/win32_writer.c"

# --- the archives ---
mkdir -p "$work/one" "$work/real"
python3 - "$work/one/big.txt" "$mb" <<'PY'
import os, sys
want = int(sys.argv[2]) * 1000 * 1000
paths = []
for root in ['/usr/include', '/usr/share/doc']:
    for base, dirs, files in os.walk(root):
        dirs.sort()
        paths += [os.path.join(base, n) for n in sorted(files)]
with open(sys.argv[1], 'wb') as out:
    written = 0
    while written < want:
        for p in paths:
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            data = open(p, 'rb').read()[: want - written]
            out.write(data)
            written += len(data)
            if written >= want:
                break
PY
(cd "$work/one" && zip -q -6 "$work/one.zip" big.txt)
# A one-file archive of a few bytes: what the runs cost apart from the work, chiefly the start
# of a program under Wine (its X11 driver and fonts, for a program that opens a window).
mkdir -p "$work/start"
echo "a few bytes" > "$work/start/tiny.txt"
(cd "$work/start" && zip -q -6 "$work/start.zip" tiny.txt)
rm -rf "$work/start"
python3 "$here/bench/corpus_files.py" 60 > "$work/files.txt"
(cd / && sed 's|^/||' "$work/files.txt" | zip -q -6 -@ "$work/real.zip")
rm -rf "$work/one"
# The source tree: the first 3,000 headers of /usr/include that the extractor takes by name, one
# of each name that Windows would take for the same (xt_MARK.h and xt_mark.h).
(cd /usr/include && find . -type f ! -name '*[^A-Za-z0-9._+/-]*' | LC_ALL=C sort | sed 's|^\./||' |
    awk 'length($0) < 150 && n < 3000 && !seen[tolower($0)]++ { n++; print }' |
    zip -q -6 -@ "$work/many.zip")

# One line per file for the writer: size and the path with backslashes.
manifest() {
    python3 - "$1" <<'PY'
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    if not i.is_dir():
        print(i.file_size, i.filename.replace('/', '\\'))
PY
}

bash "$here/scripts/wine-env.sh" start "$wine_dir" > /dev/null
# shellcheck disable=SC1091
. "$wine_dir/session.env"
WINE64=/usr/lib/wine/wine64
WINE=/usr/lib/wine/wine
winpath() { echo "Z:$1" | tr / '\\'; }

# Windows always has its desktop; Wine starts its desktop process (explorer.exe /desktop) for
# the first program that opens a window and ends it a second or so after the last one closes,
# so a run of the self-extractor after a pause would wait about a second for it. A window kept
# open through the benchmark keeps the desktop up, as on Windows; the Win32 writer opens none.
"$WINE64" notepad > /dev/null 2>&1 &
sleep 3

now() { date +%s%N; }
fresh_out() { rm -rf "$work/out"; mkdir -p "$work/out"; sync; }
time_ms() {  # runs the command on a fresh output folder, prints milliseconds
    fresh_out
    local t0 t1
    t0=$(now)
    "$@" > /dev/null 2>&1 || { echo "FAILED: $*" >&2; exit 1; }
    t1=$(now)
    echo $(( (t1 - t0) / 1000000 ))
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2] + a[NR/2+1]) / 2)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }


for name in start one real many; do
    zip="$work/$name.zip"
    "$kestro" build --stub "$stub64" -o "$work/$name-x64.exe" "$zip" > /dev/null
    "$kestro" build --stub "$stub32" -o "$work/$name-i386.exe" "$zip" > /dev/null
    manifest "$zip" > "$work/$name.list"
    files=$(wc -l < "$work/$name.list")
    bytes=$(awk '{s += $1} END {print s}' "$work/$name.list")
    echo "== $name: $files files, $((bytes / 1000000)) MB, $(( $(stat -c %s "$zip") / 1000000 )) MB zipped (zip -6)"

    run_sfx() { "$WINE64" "$work/$name-x64.exe" /AUTO "$(winpath "$work/out")"; }
    # The same without the dialog (/SILENT): no window, so no start of Wine's window driver.
    run_silent() { "$WINE64" "$work/$name-x64.exe" /AUTO "$(winpath "$work/out")" /SILENT; }
    # Wine through qemu may report the end of an emulated process as a kill (137) after it
    # has done its work: the files written are checked instead of the exit status.
    run_sfx32() { "$WINE" "$work/$name-i386.exe" /AUTO "$(winpath "$work/out")" || true; }
    run_extract() { "$kestro" extract "$zip" -d "$work/out" --overwrite; }
    run_writer() { "$WINE64" "$work/writer.exe" "$(winpath "$work/$name.list")" "$(winpath "$work/out")"; }

    # Warm up and check that the self-extractor writes what the tool writes.
    time_ms run_extract > /dev/null
    mv "$work/out" "$work/expected"
    time_ms run_sfx > /dev/null
    if ! diff -r "$work/expected" "$work/out" > /dev/null; then
        echo "OUTPUTS DIFFER (x64 self-extractor)" >&2
        exit 1
    fi
    rm -rf "$work/expected"
    time_ms run_writer > /dev/null

    s=(); q=(); k=(); w=()
    for i in $(seq 1 "$runs"); do
        s+=("$(time_ms run_sfx)")
        q+=("$(time_ms run_silent)")
        k+=("$(time_ms run_extract)")
        w+=("$(time_ms run_writer)")
        echo "run $i: x64 self-extractor ${s[-1]} ms, /SILENT ${q[-1]} ms, kestro-sfx extract ${k[-1]} ms, Win32 writer ${w[-1]} ms"
    done
    sm=$(median "${s[@]}"); qm=$(median "${q[@]}"); km=$(median "${k[@]}"); wm=$(median "${w[@]}")
    echo "median of $runs: x64 self-extractor under wine64 ${sm} ms (/SILENT ${qm} ms); kestro-sfx extract ${km} ms; Win32 writer under wine64 ${wm} ms"
    echo "ratio x64 self-extractor / kestro-sfx extract: $(ratio "$sm" "$km") (/SILENT $(ratio "$qm" "$km"))"
    echo "ratio x64 self-extractor / Win32 writer:       $(ratio "$sm" "$wm") (/SILENT $(ratio "$qm" "$wm"))"
    if [ "$name" = start ]; then
        s0=$sm; q0=$qm; k0=$km; w0=$wm
    else
        echo "start taken out: x64 self-extractor $((sm - s0)) ms (/SILENT $((qm - q0)) ms); kestro-sfx extract $((km - k0)) ms; Win32 writer $((wm - w0)) ms"
        echo "ratio without the start, x64 self-extractor / kestro-sfx extract: $(ratio $((sm - s0)) $((km - k0))) (/SILENT $(ratio $((qm - q0)) $((km - k0))))"
    fi
    if [ "$emulated_runs" -gt 0 ]; then
        e=()
        for i in $(seq 1 "$emulated_runs"); do
            e+=("$(time_ms run_sfx32)")
            got=$(find "$work/out" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
            [ "$got" = "$bytes" ] || { echo "i386 self-extractor wrote $got of $bytes bytes" >&2; exit 1; }
        done
        em=$(median "${e[@]}")
        echo "EMULATED (i386 stub, Wine through qemu): ${em} ms, ratio to kestro-sfx extract $(ratio "$em" "$km") (median of $emulated_runs)"
    fi
done

# Wine server requests per file of the source tree: each run once under a server of its own that
# traces every request (wineserver -d1), the start archive's count taken out. This ends the
# session's server, so it comes last.
WINESERVER=/usr/lib/wine/wineserver
requests() {
    fresh_out
    "$WINESERVER" -k > /dev/null 2>&1 || true
    "$WINESERVER" -f -d1 2> "$work/trace.txt" &
    sleep 1
    "$@" > /dev/null 2>&1 || true
    "$WINESERVER" -k > /dev/null 2>&1 || true
    wait
    grep -cE '^[0-9a-f]+: [a-z_]+\( ' "$work/trace.txt" || true
}
declare -A silent_requests writer_requests
for name in start many; do
    silent_requests[$name]=$(requests run_silent)
    writer_requests[$name]=$(requests run_writer)
done
files=$(wc -l < "$work/many.list")
r=$((silent_requests[many] - silent_requests[start]))
rw=$((writer_requests[many] - writer_requests[start]))
echo "Wine server requests per file of the source tree: x64 self-extractor /SILENT $(ratio "$r" "$files"), Win32 writer $(ratio "$rw" "$files") ($r and $rw for $files files, starts taken out)"
