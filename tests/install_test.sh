#!/usr/bin/env bash
# Installs the tool as a user would and uses the installed copy:
#   install_test.sh BUILD_DIR prefix   cmake --install into a temporary prefix
#   install_test.sh BUILD_DIR deb      cpack -G DEB, the package unpacked into a throw-away root
# Then: exactly the expected files, --version naming the installed stub as the default, and a
# self-extractor built with that default stub which passes `kestro-sfx test` and `unzip -t`.
set -euo pipefail
build=$(cd "$1" && pwd)
mode=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [ "$mode" = prefix ]; then
  cmake --install "$build" --prefix "$tmp/root" >/dev/null
  prefix=$tmp/root
  files_root=$tmp/root
else
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >/dev/null
  deb=$(ls "$tmp"/pkg/*.deb)
  echo "package: $(basename "$deb")"
  dpkg-deb -f "$deb" Package Version Architecture Depends
  dpkg-deb -x "$deb" "$tmp/root"
  prefix=$tmp/root/usr
  files_root=$tmp/root
fi

expected=$(printf '%s\n' bin/kestro-sfx share/kestro/kestro-stub-x64.exe share/kestro/kestro-stub.exe \
  share/man/man1/kestro-sfx.1 | sed "s|^|${prefix#"$files_root"}/|; s|^/||" | sort)
found=$(cd "$files_root" && find . -type f | sed 's|^\./||' | sort)
echo "installed files:"
echo "$found" | sed 's/^/  /'
if [ "$found" != "$expected" ]; then
  echo "FAIL: expected exactly:"; echo "$expected" | sed 's/^/  /'; exit 1
fi
cmp "$prefix/share/kestro/kestro-stub.exe" "$build/stub-i686/kestro-stub.exe"
cmp "$prefix/share/kestro/kestro-stub-x64.exe" "$build/stub-x64/kestro-stub-x64.exe"

sfx=$prefix/bin/kestro-sfx
version=$("$sfx" --version)
echo "$version"
[ "$("$sfx" -V)" = "$version" ] || { echo "FAIL: -V differs from --version"; exit 1; }
grep -qx "default stub: $prefix/share/kestro/kestro-stub.exe" <<<"$version" ||
  { echo "FAIL: the installed tool does not take the installed stub"; exit 1; }
if command -v man >/dev/null; then
  man -l "$prefix/share/man/man1/kestro-sfx.1" 2>/dev/null | grep -q "kestro-sfx build" ||
    { echo "FAIL: the manual page does not render"; exit 1; }
fi

mkdir -p "$tmp/payload/sub"
printf 'installed tool test\n' > "$tmp/payload/readme.txt"
seq 1 20000 > "$tmp/payload/sub/numbers.txt"
"$sfx" build -o "$tmp/setup.exe" "$tmp/payload"
"$sfx" test "$tmp/setup.exe"
unzip -tq "$tmp/setup.exe"
"$sfx" extract "$tmp/setup.exe" -d "$tmp/out" >/dev/null
diff -r "$tmp/payload" "$tmp/out/payload"

# Without its installed stub the tool has none: it never falls back to the stub of the build
# tree it was compiled in, which a later build may change or remove.
rm "$prefix/share/kestro/kestro-stub.exe"
"$sfx" --version | grep -qx "default stub: none found" ||
  { echo "FAIL: with no installed stub, --version names one"; exit 1; }
if "$sfx" build -o "$tmp/none.exe" "$tmp/payload" 2>"$tmp/err"; then
  echo "FAIL: the installed tool built with a stub it should not have found"; exit 1
fi
cat "$tmp/err"
grep -q "no stub found" "$tmp/err" && ! grep -qF "$build" "$tmp/err" ||
  { echo "FAIL: the installed tool looked in the build tree"; exit 1; }
echo PASS
