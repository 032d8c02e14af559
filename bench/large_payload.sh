#!/usr/bin/env bash
# A large self-extractor, as a publisher of a big package would make one: MB megabytes (default
# 1700) of incompressible files in a stored .zip, turned into a self-extractor by
# `kestro-sfx build` (time and peak memory against `cp` of the same .zip, alternating), then run
# unattended with the i386 stub under Wine (through qemu) and its output compared with the
# originals. Needs about 4.5 times MB of free disk space in TMPDIR; not a test of the suite.
#
# usage: bench/large_payload.sh [BUILD_DIR] [MB] [RUNS]
. "$(dirname "$0")/common.sh"
mb="${2:-1700}"
runs="${3:-3}"

work="$(mktemp -d "${TMPDIR:-/tmp}/kestro-large.XXXXXX")"
wine_dir="$build/bench-wine-large"
cleanup() {
    bash "$here/scripts/wine-env.sh" stop "$wine_dir" > /dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# Four files of incompressible bytes, stored: the archive is as large as the files.
mkdir -p "$work/src/pkg"
part=$((mb / 4))
for i in 1 2 3 4; do
    head -c "${part}M" /dev/urandom > "$work/src/pkg/part$i.bin"
done
(cd "$work/src" && sha256sum pkg/*.bin > "$work/sums" && zip -q -0 -r "$work/big.zip" pkg)
rm -rf "$work/src"
echo "archive: $(( $(stat -c %s "$work/big.zip") / 1000000 )) MB stored"

measure() {  # prints "seconds peak-KiB" of one run
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null
    cat "$work/time"
}
b_s=(); b_m=(); c_s=(); c_m=(); f_s=()
for i in $(seq 1 "$runs"); do
    rm -f "$work/big.exe" "$work/copy.zip"
    read -r s m < <(measure "$kestro" build --stub "$stub32" --auto -o "$work/big.exe" "$work/big.zip")
    b_s+=("$s"); b_m+=("$m")
    read -r s m < <(measure cp "$work/big.zip" "$work/copy.zip")
    c_s+=("$s"); c_m+=("$m")
    # The builder puts its file on disk (fsync) before it renames it into place; cp does not.
    rm -f "$work/copy.zip"
    read -r s m < <(measure sh -c 'cp "$1" "$2" && sync "$2"' sh "$work/big.zip" "$work/copy.zip")
    f_s+=("$s")
    echo "run $i: kestro-sfx build ${b_s[-1]} s, ${b_m[-1]} KiB peak; cp ${c_s[-1]} s, ${c_m[-1]} KiB peak; cp and sync ${f_s[-1]} s"
done
rm -f "$work/copy.zip"
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
bs=$(median "${b_s[@]}"); cs=$(median "${c_s[@]}"); fs=$(median "${f_s[@]}"); bm=$(median "${b_m[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "median of $runs: build ${bs} s, cp ${cs} s (ratio $(ratio "$bs" "$cs")), cp and sync ${fs} s (ratio $(ratio "$bs" "$fs")); build peak memory $((bm / 1024)) MiB"

python3 - "$work/big.exe" <<'PY'
import struct, sys
with open(sys.argv[1], 'rb') as f:
    head = f.read(4096)
    f.seek(0, 2)
    size = f.tell()
pe = struct.unpack_from('<I', head, 0x3C)[0]
count = struct.unpack_from('<H', head, pe + 6)[0]
opt = pe + 24
table = opt + struct.unpack_from('<H', head, pe + 20)[0]
name, vsize, va, rsize, roff = struct.unpack_from('<8sIIII', head, table + (count - 1) * 40)
print(f"self-extractor: {size} bytes; section {name.rstrip(bytes(1)).decode()}: VirtualSize {vsize},"
      f" raw data {roff}..{roff + rsize}; SizeOfImage {struct.unpack_from('<I', head, opt + 56)[0]}")
PY

bash "$here/scripts/wine-env.sh" start "$wine_dir" > /dev/null
# shellcheck disable=SC1091
. "$wine_dir/session.env"
mkdir -p "$work/out"
t0=$(date +%s)
timeout 3600 /usr/lib/wine/wine "$work/big.exe" /AUTO "$(echo "Z:$work/out" | tr / '\\')" > "$work/wine.log" 2>&1 || true
t1=$(date +%s)
echo "i386 self-extractor under Wine (emulated): $((t1 - t0)) s"
if (cd "$work/out" && sha256sum -c --quiet "$work/sums"); then
    echo "extracted: all $(wc -l < "$work/sums") files identical to the originals"
else
    echo "EXTRACTION INCOMPLETE OR WRONG"; tail -5 "$work/wine.log"; exit 1
fi
