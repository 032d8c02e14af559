#!/bin/sh
# The folders of the extractor include only themselves and the folders below them, in the
# order docs/architecture.md gives (top first), and so do the folders of kestro-sfx.
# Prints every include that reaches up or across, and every loop of modules, and fails when
# there is one.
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

# kestro-sfx the same way: its two sides, build/ and read/, neither of which includes the
# other, over the command-line front (the files in tools/sfx/ itself) over zip/, the model
# both sides share. main.cpp only dispatches to the commands and may include any of them.
tool_rank() {  # 1 a side, 2 the front, 3 the model
    case "$1" in
    tools/sfx/build/* | tools/sfx/read/*) echo 1 ;;
    tools/sfx/zip/*) echo 3 ;;
    *) echo 2 ;;
    esac
}
tool_folder() { dirname "$1"; }
for file in $(find tools/sfx -name '*.cpp' -o -name '*.h' | sort); do
    [ "$file" = tools/sfx/main.cpp ] && continue
    mine=$(tool_rank "$file")
    for target in $(sed -n 's|^#include "\(tools/sfx/[a-z_/]*\.h\)".*|\1|p' "$file" | sort -u); do
        theirs=$(tool_rank "$target")
        if [ "$theirs" -lt "$mine" ] ||
            { [ "$theirs" -eq "$mine" ] && [ "$(tool_folder "$target")" != "$(tool_folder "$file")" ]; }; then
            echo "$file includes $target, which is not below it"
            bad=1
        fi
    done
done
# Inside a folder too, no two modules include each other in a loop. A module is a header with
# its sources (name.h, name.cpp, name_win.cpp, name_host.cpp); tsort names the modules of a
# loop when there is one.
edges=$(for file in $(find $order tools/sfx -name '*.cpp' -o -name '*.h' | sort); do
    from=$(echo "$file" | sed 's/\.\(cpp\|h\)$//; s/_\(win\|host\)$//')
    for target in $(sed -n 's|^#include "\([a-z_/]*\)\.h".*|\1|p' "$file" | sort -u); do
        to=$(echo "$target" | sed 's/_\(win\|host\)$//')
        if [ "$to" != "$from" ]; then echo "$from $to"; fi
    done
done)
if loops=$(echo "$edges" | tsort 2>&1 >/dev/null) && [ -z "$loops" ]; then :; else
    echo "modules include each other in a loop:"
    echo "$loops" | sed -n 's/^tsort: //p' | grep -v "input contains a loop"
    bad=1
fi
[ $bad -eq 0 ] && echo "every folder includes only itself and those below it, and no module loops"
exit $bad
