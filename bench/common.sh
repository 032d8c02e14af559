# Sourced by the benchmark scripts: the tree, the build folder (the first argument, default
# build/host) and the built programs, each checked to be there.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/host}" && pwd)"
kestro="$build/kestro-sfx"
stub32="$build/stub-i686/kestro-stub.exe"
stub64="$build/stub-x64/kestro-stub-x64.exe"
for f in "$kestro" "$stub32" "$stub64"; do
    [ -e "$f" ] || { echo "missing $f (build the host preset first)" >&2; exit 2; }
done
