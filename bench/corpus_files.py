#!/usr/bin/env python3
"""Prints the paths of a benchmark corpus of real files from this machine, about MB megabytes:
regular files only, names the extractor accepts, in a fixed order, a share of the size from each
kind (text headers, documentation, shared libraries, already-compressed files).

usage: corpus_files.py MB
"""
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
