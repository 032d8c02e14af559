#!/usr/bin/env bash
# Peak memory of kestro-sfx build packing a large folder: the payload streams through a bounded
# queue, so memory should not grow with it. The folder: MB megabytes in files of 1 to 8 MB,
# alternately text of this machine (compressible) and random bytes (stored), in folders of 50
# files. Prints the size, wall time and peak resident memory (/usr/bin/time -v), and checks the
# result with kestro-sfx test.
#
# usage: bench/build_memory.sh [BUILD_DIR] [MB] [LEVEL]
# BUILD_DIR default build/host; MB default 1200; LEVEL (--level) default: the tool's default.
# Needs about three times MB of free disk in TMPDIR (the folder, the output and its working file).
. "$(dirname "$0")/common.sh"
mb="${2:-1200}"
level="${3:-}"

work="$(mktemp -d "${TMPDIR:-/tmp}/kestro-build-memory.XXXXXX")"
trap 'rm -rf "$work"' EXIT

python3 - "$work/in" "$mb" <<'PY'
import os, random, sys
root, want = sys.argv[1], int(sys.argv[2]) * 1000 * 1000
text = bytearray()
for base, dirs, files in os.walk('/usr/include'):
    dirs.sort()
    for n in sorted(files):
        p = os.path.join(base, n)
        if os.path.isfile(p) and not os.path.islink(p):
            text += open(p, 'rb').read()
        if len(text) > 8 << 20:
            break
    if len(text) > 8 << 20:
        break
rng = random.Random(7)
written = i = 0
while written < want:
    size = min(rng.randint(1 << 20, 8 << 20), want - written)
    folder = os.path.join(root, 'part%03d' % (i // 50))
    os.makedirs(folder, exist_ok=True)
    start = rng.randint(0, len(text) - size) if size < len(text) else 0
    data = bytes(text[start:start + size]) if i % 2 == 0 else rng.randbytes(size)
    with open(os.path.join(folder, 'file%04d.bin' % i), 'wb') as f:
        f.write(data)
    written += size
    i += 1
print(f'{i} files, {written // 1000000} MB')
PY

args=(build -q --stub "$stub32" -o "$work/out.exe")
[ -n "$level" ] && args+=(--level "$level")
/usr/bin/time -v "$kestro" "${args[@]}" "$work/in" 2> "$work/time.txt"
peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
echo "kestro-sfx build ${level:+--level $level }of $(du -sm "$work/in" | cut -f1) MiB: output $(( $(stat -c %s "$work/out.exe") / 1000000 )) MB, wall $wall, peak resident $((peak / 1024)) MiB ($peak KiB)"
rm -rf "$work/in"
"$kestro" test "$work/out.exe" > /dev/null && echo "kestro-sfx test: OK"
