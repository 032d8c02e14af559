#!/usr/bin/env bash
# kestro-sfx extract against Info-ZIP unzip on one archive of real files from this machine
# (headers, documentation, shared libraries and already-compressed files), in alternating runs.
# Two forms of the same archive are timed: the plain .zip as zip wrote it, and a self-extractor
# that `kestro-sfx build` made from that .zip (same compressed data). Prints every run, the
# medians and their ratios to unzip's.
#
# usage: bench/bench_extract.sh [KESTRO_SFX] [RUNS] [CORPUS_MB]
# The self-extractor needs the i386 stub: KESTRO_STUB, else the one built beside kestro-sfx;
# without one only the plain .zip is timed.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
kestro="${1:-${KESTRO_SFX:-$here/build/host/kestro-sfx}}"
runs="${2:-7}"
corpus_mb="${3:-60}"
[ -x "$kestro" ] || { echo "no kestro-sfx at $kestro" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/kestro-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The corpus: regular files only, names the extractor accepts, in a fixed order; a share of
# the size from each kind (text headers, documentation, shared libraries, compressed files).
python3 "$here/bench/corpus_files.py" "$corpus_mb" > "$work/files.txt"

(cd / && sed 's|^/||' "$work/files.txt" | zip -q -6 -@ "$work/corpus.zip")
entries=$(wc -l < "$work/files.txt")
bytes=$(unzip -l "$work/corpus.zip" | tail -1 | awk '{print $1}')
echo "corpus: $entries files, $((bytes / 1024 / 1024)) MiB uncompressed, $(( $(stat -c %s "$work/corpus.zip") / 1024 / 1024 )) MiB zipped (zip -6)"

stub_args=()
[ -n "${KESTRO_STUB:-}" ] && stub_args=(--stub "$KESTRO_STUB")
sfx=""
if "$kestro" build -o "$work/corpus.exe" "${stub_args[@]}" "$work/corpus.zip" > /dev/null 2> "$work/build.err"; then
    sfx="$work/corpus.exe"
else
    echo "no self-extractor timed: $(head -1 "$work/build.err")"
fi

now() { date +%s%N; }
time_one() {  # prints milliseconds
    rm -rf "$work/out"
    mkdir -p "$work/out"
    sync
    local t0 t1
    t0=$(now)
    "$@" > /dev/null
    t1=$(now)
    echo $(( (t1 - t0) / 1000000 ))
}
run_kestro() { "$kestro" extract "$work/corpus.zip" -d "$work/out" --overwrite; }
run_sfx() { "$kestro" extract "$sfx" -d "$work/out" --overwrite; }
run_unzip() { unzip -o -qq "$work/corpus.zip" -d "$work/out"; }

# Warm the page cache for each and check that they agree, then alternate.
time_one run_unzip > /dev/null
mv "$work/out" "$work/out-unzip"
for run in run_kestro ${sfx:+run_sfx}; do
    time_one "$run" > /dev/null
    if ! diff -r "$work/out-unzip" "$work/out" > /dev/null; then
        echo "OUTPUTS DIFFER ($run)" >&2
        exit 1
    fi
done
echo "outputs identical"
rm -rf "$work/out-unzip"

k_times=()
s_times=()
u_times=()
for i in $(seq 1 "$runs"); do
    k=$(time_one run_kestro)
    u=$(time_one run_unzip)
    k_times+=("$k")
    u_times+=("$u")
    line="run $i: kestro-sfx .zip ${k} ms"
    if [ -n "$sfx" ]; then
        s=$(time_one run_sfx)
        s_times+=("$s")
        line="$line, kestro-sfx .exe ${s} ms"
    fi
    echo "$line, unzip ${u} ms"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2] + a[NR/2+1]) / 2)}'; }
ratio() { awk -v k="$1" -v u="$2" 'BEGIN {printf "%.2f", k / u}'; }
km=$(median "${k_times[@]}")
um=$(median "${u_times[@]}")
echo "median of $runs: unzip ${um} ms"
echo "median of $runs: kestro-sfx extract .zip ${km} ms, ratio to unzip $(ratio "$km" "$um")"
if [ -n "$sfx" ]; then
    sm=$(median "${s_times[@]}")
    echo "median of $runs: kestro-sfx extract .exe ${sm} ms, ratio to unzip $(ratio "$sm" "$um")"
fi
