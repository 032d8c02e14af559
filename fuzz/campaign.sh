#!/bin/sh
# One target of the fuzzing campaign, on one core, on the kept corpus:
#   fuzz/campaign.sh <fuzz build dir> <target> <executions> <seconds> [libFuzzer options...]
# The kept corpus is fuzz/corpus/<target>.tar.xz (packed: the inputs of the start-up target are
# whole self-extractors that differ in few bytes). The target runs from it plus its fresh seeds
# until it has done <executions> inputs or <seconds> have passed; the grown corpus is then
# minimised (-merge=1) and packed back. fuzz_build_zip and fuzz_startup need KESTRO_FUZZ_STUB
# (the i386 stub) in the environment. The log (executions, coverage, findings) goes to stdout.
set -eu
dir=$1 target=$2 runs=$3 seconds=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
kept="$here/corpus/$target.tar.xz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$here/corpus" "$work/grown" "$work/seeds" "$work/min"
[ -f "$kept" ] && tar -xJf "$kept" -C "$work/grown"
KESTRO_WRITE_SEEDS="$work/seeds" "$dir/$target" -runs=0 "$work/seeds" >/dev/null 2>&1 || true
status=0
"$dir/$target" -runs="$runs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$here/$target-" "$@" "$work/grown" "$work/seeds" ||
    status=$?
"$dir/$target" -merge=1 "$@" "$work/min" "$work/grown" "$work/seeds" >/dev/null 2>&1
(cd "$work/min" && LC_ALL=C ls | LC_ALL=C sort | tar --owner=0 --group=0 --mtime=@0 -cJf "$kept" -T -)
echo "kept corpus: $(ls "$work/min" | wc -l) files, $(du -sb "$kept" | cut -f1) bytes packed; fuzzer status $status"
exit $status
