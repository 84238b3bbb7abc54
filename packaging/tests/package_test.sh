#!/usr/bin/env bash
# packaging/tests/package_test.sh BUILD-DIR BINDIR LIBDIR EXAMPLE.c [CC]
#
# What an administrator and a library user do with a finished build:
#  1. `cmake --install` into a fresh prefix: the installed programs find every library they
#     need without LD_LIBRARY_PATH, and nothing is written outside the prefix (the client
#     component on its own is covered by the client library's install test);
#  2. (with CC) a C program linked through pkg-config against that prefix, with the rpath the
#     README gives, finds the installed library without LD_LIBRARY_PATH;
#  3. (with dpkg-deb) cpack builds the .deb, and its file list holds the programs, the library
#     with its header and development files, the manual and the service files.
# Exit 0 passed, 1 failed, 77 when dpkg-deb is missing (after 1 and 2 passed).
set -u  # no pipefail: `grep -q` may close a pipe early; outputs are taken whole instead
build=$1 bindir=$2 libdir=$3 example=$4 cc=${5:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/norv-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
unset LD_LIBRARY_PATH

# 1. A full installation.
cmake --install "$build" --prefix "$work/full" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install"; }
for program in norvd norvadmin norvsql relstamp docweave; do
  [ -x "$work/full/$bindir/$program" ] || fail "$program not installed"
done
for program in "$work/full/$bindir"/*; do
  libraries=$(ldd "$program" 2>&1)
  grep -q 'not found' <<<"$libraries" && fail "$program misses a library: $libraries"
done
[ -f "$work/full/share/doc/norv/norv.html" ] || fail "manual not installed"
[ -f "$work/full/share/doc/norv/examples/norvd.service" ] || fail "example unit not installed"
grep -q '/etc/default' "$work/install.log" && fail "a full install wrote into /etc"

# 2. A program outside the build, linked through pkg-config.
if [ -n "$cc" ]; then
  export PKG_CONFIG_PATH="$work/full/$libdir/pkgconfig"
  # shellcheck disable=SC2046
  if "$cc" -o "$work/app" "$example" $(pkg-config --cflags --libs norv) \
       -Wl,-rpath,"$(pkg-config --variable=libdir norv)" 2>"$work/cc.log"; then
    libraries=$(ldd "$work/app" 2>&1)
    grep -q "libnorv.so.* => $work/full/.*libnorv.so" <<<"$libraries" ||
      fail "the pkg-config-linked program does not find libnorv: $libraries"
  else
    cat "$work/cc.log"
    fail "linking a program through pkg-config"
  fi
fi

# 3. The package.
if ! command -v dpkg-deb >/dev/null; then
  [ $failures -eq 0 ] || exit 1
  echo "dpkg-deb is not installed: package not built"
  exit 77
fi
if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg") \
     >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack"
  exit 1
fi
deb=$(ls "$work"/pkg/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { cat "$work/cpack.log"; fail "no .deb built"; exit 1; }
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')  # the path (symbolic links too)
for path in "./usr/$bindir/norvd" "./usr/$bindir/norvadmin" "./usr/$bindir/norvsql" \
            "./usr/$bindir/relstamp" "./usr/$bindir/docweave" \
            "./usr/$libdir/libnorv.a" "./usr/$libdir/libnorv.so" "./usr/include/norv.h" \
            "./usr/$libdir/pkgconfig/norv.pc" "./usr/$libdir/cmake/Norv/NorvConfig.cmake" \
            "./usr/share/doc/norv/norv.html" "./usr/lib/systemd/system/norvd.service" \
            "./etc/default/norvd"; do
  grep -qx -- "$path" <<<"$contents" || fail "the package lacks $path"
done
grep -q "^./usr/$libdir/libnorv.so.[0-9]" <<<"$contents" || fail "the package lacks libnorv.so.N"
# Whatever an installation holds, the package holds too (programs others add come along).
for program in "$work/full/$bindir"/*; do
  grep -qx -- "./usr/$bindir/$(basename "$program")" <<<"$contents" ||
    fail "the package lacks the installed $(basename "$program")"
done
[ "$(dpkg-deb --field "$deb" Package)" = norv ] || fail "package name"
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
grep -q 'postinst' <<<"$control" || fail "no postinst"

[ $failures -eq 0 ] || exit 1
echo "package $(basename "$deb"): all checks passed"
