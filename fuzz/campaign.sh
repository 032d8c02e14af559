#!/bin/sh
# One target of the fuzzing campaign, on one core, on the kept corpus in fuzz/corpus/<target>:
#   fuzz/campaign.sh <fuzz build dir> <target> <executions> <seconds> [libFuzzer options...]
# The target runs from the kept corpus plus its fresh seeds until it has done <executions>
# inputs or <seconds> have passed, then the grown corpus is minimised (-merge=1) back into
# fuzz/corpus/<target>. The new targets need KESTRO_FUZZ_STUB (the i386 stub) in the
# environment. The log (executions, coverage, findings) goes to stdout.
set -eu
dir=$1 target=$2 runs=$3 seconds=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
kept="$here/corpus/$target"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$kept" "$work/grown" "$work/seeds" "$work/min"
cp -r "$kept/." "$work/grown/" 2>/dev/null || true
KESTRO_WRITE_SEEDS="$work/seeds" "$dir/$target" -runs=0 "$work/seeds" >/dev/null 2>&1 || true
status=0
"$dir/$target" -runs="$runs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$here/$target-" "$@" "$work/grown" "$work/seeds" ||
    status=$?
"$dir/$target" -merge=1 "$@" "$work/min" "$work/grown" "$work/seeds" >/dev/null 2>&1
rm -rf "$kept"
mkdir -p "$kept"
cp -r "$work/min/." "$kept/"
echo "kept corpus: $(ls "$kept" | wc -l) files, $(du -sk "$kept" | cut -f1) KiB; fuzzer status $status"
exit $status
