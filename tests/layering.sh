#!/bin/sh
# The folders of the extractor include only themselves and the folders below them, in the
# order the README's layout section gives (top first). Prints every include that reaches up
# and fails when there is one.
#   tests/layering.sh SOURCE_DIR
set -eu
cd "$1"
order="startup ui launch engine crypt resources inflate core platform"
bad=0
rank() {  # position of a folder in the order, 0 for folders outside it
    i=1
    for f in $order; do
        [ "$f" = "$1" ] && { echo $i; return; }
        i=$((i + 1))
    done
    echo 0
}
for folder in $order; do
    mine=$(rank "$folder")
    for file in $(find "$folder" -name '*.cpp' -o -name '*.h' | sort); do
        for target in $(sed -n 's|^#include "\([a-z_]*\)/.*|\1|p' "$file" | sort -u); do
            theirs=$(rank "$target")
            if [ "$theirs" -ne 0 ] && [ "$theirs" -lt "$mine" ]; then
                echo "$file includes $target/, a folder above $folder/"
                bad=1
            fi
        done
    done
done
[ $bad -eq 0 ] && echo "every folder includes only itself and those below it"
exit $bad
