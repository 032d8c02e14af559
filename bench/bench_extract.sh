#!/usr/bin/env bash
# kestro-sfx extract against Info-ZIP unzip on one archive of real files from this machine
# (headers, documentation, shared libraries and already-compressed files), in alternating runs.
# Prints every run, the medians and their ratio.
#
# usage: bench/bench_extract.sh [KESTRO_SFX] [RUNS] [CORPUS_MB]
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
kestro="${1:-${KESTRO_SFX:-$here/build/host/kestro-sfx}}"
runs="${2:-5}"
corpus_mb="${3:-60}"
[ -x "$kestro" ] || { echo "no kestro-sfx at $kestro" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/kestro-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The corpus: regular files only, names the extractor accepts, in a fixed order; a share of
# the size from each kind (text headers, documentation, shared libraries, compressed files).
python3 - "$corpus_mb" > "$work/files.txt" <<'PY'
import os, sys
budget = int(sys.argv[1]) * 1024 * 1024
kinds = [
    (0.35, ['/usr/include'], lambda n: True),
    (0.20, ['/usr/share/doc'], lambda n: True),
    (0.30, ['/usr/lib/x86_64-linux-gnu', '/usr/lib'], lambda n: '.so' in n),
    (0.15, ['/usr/share'], lambda n: n.endswith(('.gz', '.xz', '.png', '.jpg', '.zip'))),
]
seen = set()
for share, roots, wanted in kinds:
    total = 0
    for root in roots:
        for base, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(base, name)
                if path in seen or len(path) >= 190 or not wanted(name):
                    continue
                if os.path.islink(path) or not os.path.isfile(path) or not os.access(path, os.R_OK):
                    continue
                if os.path.getsize(path) > share * budget / 4:  # keep the mix: no one giant
                    continue
                seen.add(path)
                print(path)
                total += os.path.getsize(path)
                if total >= share * budget:
                    break
            if total >= share * budget:
                break
        if total >= share * budget:
            break
PY

(cd / && sed 's|^/||' "$work/files.txt" | zip -q -6 -@ "$work/corpus.zip")
entries=$(wc -l < "$work/files.txt")
bytes=$(unzip -l "$work/corpus.zip" | tail -1 | awk '{print $1}')
echo "corpus: $entries files, $((bytes / 1024 / 1024)) MiB uncompressed, $(( $(stat -c %s "$work/corpus.zip") / 1024 / 1024 )) MiB zipped (zip -6)"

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
run_unzip() { unzip -o -qq "$work/corpus.zip" -d "$work/out"; }

# Warm the page cache for both and check that they agree, then alternate.
time_one run_kestro > /dev/null
mv "$work/out" "$work/out-kestro"
time_one run_unzip > /dev/null
if diff -r "$work/out-kestro" "$work/out" > /dev/null; then
    echo "outputs identical"
else
    echo "OUTPUTS DIFFER" >&2
    exit 1
fi
rm -rf "$work/out-kestro"

k_times=()
u_times=()
for i in $(seq 1 "$runs"); do
    k=$(time_one run_kestro)
    u=$(time_one run_unzip)
    k_times+=("$k")
    u_times+=("$u")
    echo "run $i: kestro-sfx ${k} ms, unzip ${u} ms"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2] + a[NR/2+1]) / 2)}'; }
km=$(median "${k_times[@]}")
um=$(median "${u_times[@]}")
echo "median: kestro-sfx ${km} ms, unzip ${um} ms, ratio kestro-sfx/unzip $(awk -v k="$km" -v u="$um" 'BEGIN {printf "%.2f", k / u}')"
