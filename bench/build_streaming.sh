#!/usr/bin/env bash
# The streaming builder against compressing each file whole. Two runs:
#  1. size: one file of MB megabytes (text of this machine with stretches of random bytes, as
#     bench/build_memory.sh makes them) packed by kestro-sfx build, which compresses a file of
#     more than 4 MiB in pieces on every core, beside libdeflate compressing the same file whole
#     in memory at the same level (the reference): compressed size, wall time and peak
#     resident memory side by side, and the size ratio (the goal: at most 1.003);
#  2. memory: a folder with one file of GIB GiB (sparse, so it reads as zeros and takes no
#     disk) and a few small files: peak resident memory of the build (the goal: under 64 MB
#     whatever the size), then kestro-sfx test of the result.
#
# usage: bench/build_streaming.sh [BUILD_DIR] [MB] [GIB] [LEVEL]
# BUILD_DIR default build/host; MB default 256; GIB default 4; LEVEL default 12 (the tool's).
. "$(dirname "$0")/common.sh"
mb="${2:-256}"
gib="${3:-4}"
level="${4:-12}"

work="$(mktemp -d "${TMPDIR:-/tmp}/kestro-streaming.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The reference: libdeflate on the whole file, as the builder compressed every file before.
cat > "$work/whole.c" <<'C'
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char** argv) {
    FILE* f = fopen(argv[1], "rb");
    fseek(f, 0, SEEK_END);
    size_t n = (size_t)ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* in = malloc(n);
    if (fread(in, 1, n, f) != n) return 1;
    struct libdeflate_compressor* c = libdeflate_alloc_compressor(atoi(argv[2]));
    size_t cap = libdeflate_deflate_compress_bound(c, n);
    unsigned char* out = malloc(cap);
    printf("%zu\n", libdeflate_deflate_compress(c, in, n, out, cap));
    return 0;
}
C
cc -O2 -o "$work/whole" "$work/whole.c" -ldeflate

python3 - "$work/size/data.bin" "$mb" <<'PY'
import os, random, sys
path, want = sys.argv[1], int(sys.argv[2]) * 1000 * 1000
text = bytearray()
for base, dirs, files in os.walk('/usr/include'):
    dirs.sort()
    for n in sorted(files):
        p = os.path.join(base, n)
        if os.path.isfile(p) and not os.path.islink(p):
            text += open(p, 'rb').read()
        if len(text) > 32 << 20:
            break
    if len(text) > 32 << 20:
        break
rng = random.Random(7)
os.makedirs(os.path.dirname(path), exist_ok=True)
with open(path, 'wb') as f:
    written = 0
    while written < want:
        size = min(rng.randint(1 << 20, 8 << 20), want - written)
        if rng.random() < 0.8:
            start = rng.randint(0, len(text) - size) if size < len(text) else 0
            data = bytes(text[start:start + size])
        else:
            data = rng.randbytes(size)
        f.write(data)
        written += len(data)
PY

measure() {  # label, command...: prints "seconds peak_kib"
    /usr/bin/time -v "${@:2}" > "$work/$1.out" 2> "$work/$1.time"
    local peak wall
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/$1.time")
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/$1.time")
    echo "$wall $peak"
}

read -r ref_wall ref_peak < <(measure whole "$work/whole" "$work/size/data.bin" "$level")
ref_size=$(cat "$work/whole.out")
read -r our_wall our_peak < <(measure pieces "$kestro" build -q --stub "$stub32" --level "$level" \
    -o "$work/size.exe" "$work/size/data.bin")
our_size=$(python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).infolist()[0].compress_size)' "$work/size.exe")
in_size=$(stat -c %s "$work/size/data.bin")
printf '%-34s %14s %10s %12s\n' "level $level, $((in_size / 1000000)) MB file" "compressed" "wall" "peak RSS"
printf '%-34s %14d %10s %9d KiB\n' "libdeflate, whole file (reference)" "$ref_size" "$ref_wall" "$ref_peak"
printf '%-34s %14d %10s %9d KiB\n' "kestro-sfx build, in pieces" "$our_size" "$our_wall" "$our_peak"
python3 -c 'import sys; a, b = int(sys.argv[1]), int(sys.argv[2]); print(f"size ratio pieces/whole: {b / a:.5f} ({(b - a) * 100 / a:+.3f} %)")' "$ref_size" "$our_size"
rm -rf "$work/size" "$work/size.exe"

mkdir -p "$work/big/small"
truncate -s "${gib}G" "$work/big/large.bin"
for i in 1 2 3; do seq 1 $((i * 20000)) > "$work/big/small/list$i.txt"; done
read -r big_wall big_peak < <(measure big "$kestro" build -q --stub "$stub32" --level "$level" \
    -o "$work/big.exe" "$work/big")
echo "kestro-sfx build of a folder with a ${gib} GiB file, level $level: output $(stat -c %s "$work/big.exe") bytes, wall $big_wall, peak resident $((big_peak / 1024)) MiB ($big_peak KiB)"
"$kestro" test "$work/big.exe" > /dev/null && echo "kestro-sfx test: OK"
