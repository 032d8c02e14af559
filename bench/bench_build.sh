#!/usr/bin/env bash
# kestro-sfx build against the two common ZIP writers on the same folders: Info-ZIP `zip -r -9`
# (one thread, zlib's level 9) and 7-Zip's own Deflate encoder `7zz a -tzip -mx=9` (the density
# anchor among ZIP writers). Each prints the compressed data of its entries (zipinfo -t; the
# self-extractor's stub is not counted) and the wall time and peak memory of the run
# (/usr/bin/time). Folders of about MB megabytes each, copied from this machine: source code
# (Python), shared libraries, and the mix of bench/corpus_files.py. Runs alternate; medians.
#
# usage: bench/bench_build.sh [BUILD_DIR] [MB] [RUNS] [LEVELS]
# BUILD_DIR holds kestro-sfx and the i386 stub (default build/host); MB default 100; RUNS
# default 3; LEVELS the --level values of kestro-sfx to measure (default "9 12").
. "$(dirname "$0")/common.sh"
mb="${2:-100}"
runs="${3:-3}"
levels="${4:-9 12}"
for t in zip 7zz zipinfo /usr/bin/time; do
    command -v "$t" > /dev/null || { echo "missing $t (scripts/setup.sh installs it)" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/kestro-bench-build.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Copies the listed files (one path a line) under DIR, keeping their paths.
copy_list() {
    local dir="$1"
    mkdir -p "$dir"
    (cd / && sed 's|^/||' | tar -cf - --files-from=- 2> /dev/null) | tar -xf - -C "$dir"
}
pick() {  # ROOT PATTERN: regular files under ROOT matching PATTERN, in a fixed order, up to MB
    find "$1" -type f -name "$2" -size -20M -printf '%s %p\n' 2> /dev/null | LC_ALL=C sort -k2 |
        awk -v budget=$((mb * 1024 * 1024)) 'total < budget { total += $1; print substr($0, index($0, " ") + 1) }'
}
pick /usr/lib/google-cloud-sdk '*.py' | copy_list "$work/source"
pick /usr/lib/x86_64-linux-gnu '*.so*' | copy_list "$work/libraries"
python3 "$here/bench/corpus_files.py" "$mb" | copy_list "$work/mix"

measure() {  # LABEL OUT COMMAND...: prints "seconds peak_kib compressed_bytes"
    local out="$2"
    shift 2
    rm -f "$out"
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > /dev/null 2>&1 || { echo "FAILED: $*" >&2; exit 1; }
    local compressed
    compressed=$(zipinfo -t "$out" 2> /dev/null | sed -n 's/.* uncompressed, \([0-9]*\) bytes compressed.*/\1/p')
    echo "$(cat "$work/time.txt") $compressed"
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }

echo "cores: $(nproc); kestro-sfx threads: default (one per core)"
for folder in source libraries mix; do
    files=$(find "$work/$folder" -type f | wc -l)
    bytes=$(du -sb "$work/$folder" | cut -f1)
    echo "== $folder: $files files, $((bytes / 1000000)) MB"
    declare -A times=() sizes=() peaks=()
    tools=("zip" "7zz")
    for l in $levels; do tools+=("kestro-$l"); done
    for i in $(seq 1 "$runs"); do
        for tool in "${tools[@]}"; do
            case "$tool" in
            zip) r=$(cd "$work" && measure zip "$work/out.zip" zip -q -r -9 "$work/out.zip" "$folder") ;;
            7zz) r=$(cd "$work" && measure 7zz "$work/out.zip" 7zz a -tzip -mx=9 "$work/out.zip" "$folder") ;;
            kestro-*) r=$(measure kestro "$work/out.exe" "$kestro" build -q --level "${tool#kestro-}" \
                              --stub "$stub32" -o "$work/out.exe" "$work/$folder") ;;
            esac
            read -r t m c <<< "$r"
            times[$tool]+="$t "
            peaks[$tool]+="$m "
            sizes[$tool]=$c
        done
    done
    zt=$(median ${times[zip]})
    z7=${sizes[7zz]}
    for tool in "${tools[@]}"; do
        t=$(median ${times[$tool]})
        p=$(median ${peaks[$tool]})
        printf '%-10s %12s bytes (%s of 7zz)  %6.2f s (%s of zip -9)  peak %d MiB\n' "$tool" \
            "${sizes[$tool]}" "$(ratio "${sizes[$tool]}" "$z7")" "$t" "$(ratio "$t" "$zt")" $((p / 1024))
    done
    unset times sizes peaks
done
