#!/usr/bin/env bash
# packaging/tests/package_test.sh BUILD-DIR BINDIR LIBDIR EXAMPLE.c CC LINT
#
# What an administrator and a library user do with a finished build:
#  1. `cmake --install` into a fresh prefix: the installed programs find every library they
#     need without LD_LIBRARY_PATH, answer --version without a server, and nothing is written
#     outside the prefix (the client component on its own is covered by the client library's
#     install test); the installed norvd finds the empty database tree beside it, and one that
#     finds none names the places it searched;
#  2. (with CC) a C program linked through pkg-config against that prefix, with the rpath the
#     README gives, finds the installed library without LD_LIBRARY_PATH;
#  3. (with dpkg-deb) packaging/make-debs builds norv, libnorv1, libnorv-dev and the debug
#     packages: their files, stripped programs without rpath, man pages, maintainer scripts,
#     shlibs and trigger; with LINT "lint" and lintian installed, lintian finds no error and no
#     warning (a sanitizer build passes "nolint": its programs are not for shipping); and
#     systemd-analyze, where there is one, rates the unit's exposure below 3.0.
# Exit 0 passed, 1 failed, 77 when dpkg-deb is missing (after 1 and 2 passed).
set -u  # no pipefail: `grep -q` may close a pipe early; outputs are taken whole instead
build=$1 bindir=$2 libdir=$3 example=$4 cc=${5:-} lint=${6:-nolint}
source=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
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
for program in "$work/full/$bindir"/*; do
  case $(basename "$program") in *_bench|norv_example) continue ;; esac
  answer=$(cd "$work" && "$program" --version 2>&1) || fail "$(basename "$program") --version failed"
  grep -qF "$version" <<<"$answer" || fail "$(basename "$program") --version: $answer"
done
[ -e "$work/--version" ] && fail "relstamp --version wrote a file"
"$work/full/$bindir/norvd" --help | grep -q '^usage: norvd \[--help\] \[--version\]$' ||
  fail "norvd --help"
[ -d "$work/full/norvdb" ] && [ -d "$work/full/tmp" ] || fail "the empty database tree is not installed"
mkdir "$work/alone" && cp "$work/full/$bindir/norvd" "$work/alone/"
NORV_HOME=$work/nowhere "$work/alone/norvd" >/dev/null 2>"$work/alone.err" && fail "norvd started without a tree"
grep -qx "can't locate database directory!" "$work/alone.err" &&
  grep -q "^looked for norvdb/ in $work/nowhere (NORV_HOME), $work/alone and $work; " "$work/alone.err" ||
  fail "norvd without a tree: $(cat "$work/alone.err")"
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

# 3. The packages.
if ! command -v dpkg-deb >/dev/null; then
  [ $failures -eq 0 ] || exit 1
  echo "dpkg-deb is not installed: packages not built"
  exit 77
fi
if ! "$source/packaging/make-debs" "$build" "$work/debs" >"$work/debs.log" 2>&1; then
  cat "$work/debs.log"
  fail "make-debs"
  exit 1
fi
arch=$(dpkg --print-architecture)
contents() { dpkg-deb --contents "$work/debs/${1}_${version}_$arch.deb" | awk '{print $6}'; }
# expect PACKAGE PATH...: the package holds each path.
expect() {
  local package=$1 list path
  shift
  list=$(contents "$package") || { fail "no package $package"; return; }
  for path in "$@"; do
    grep -qx -- "$path" <<<"$list" || fail "$package lacks $path"
  done
}
expect norv ./usr/bin/norvd ./usr/bin/norvadmin ./usr/bin/norvsql ./usr/bin/relstamp \
  ./usr/bin/docweave ./usr/share/doc/norv/norv.html ./usr/share/doc/norv/copyright \
  ./usr/share/doc/norv/changelog.gz ./usr/lib/systemd/system/norvd.service ./etc/default/norvd
expect libnorv1 "./usr/$libdir/libnorv.so.1" "./usr/$libdir/libnorv.so.$version" \
  ./usr/share/doc/libnorv1/copyright
expect libnorv-dev ./usr/include/norv.h "./usr/$libdir/libnorv.a" "./usr/$libdir/libnorv.so" \
  "./usr/$libdir/pkgconfig/norv.pc" "./usr/$libdir/cmake/Norv/NorvConfig.cmake" \
  ./usr/share/man/man3/norv.3.gz
# Every installed program is in norv, stripped, without an rpath, with its man page.
mkdir -p "$work/norv"
dpkg-deb --extract "$work/debs/norv_${version}_$arch.deb" "$work/norv"
for program in "$work/full/$bindir"/*; do
  name=$(basename "$program")
  packaged=$work/norv/usr/bin/$name
  [ -x "$packaged" ] || { fail "norv lacks the installed $name"; continue; }
  [ -f "$work/norv/usr/share/man/man1/$name.1.gz" ] || fail "no man page for $name"
  readelf -S "$packaged" | grep -q '\.debug_info' && fail "$name is not stripped"
  readelf -d "$packaged" | grep -q 'R.*PATH' && fail "$name keeps an rpath"
done
[ -n "$(contents norv-dbgsym | grep '^./usr/lib/debug/.build-id/.*\.debug$')" ] ||
  fail "norv-dbgsym holds no debug symbols"
control=$(dpkg-deb --ctrl-tarfile "$work/debs/norv_${version}_$arch.deb" | tar -t)
for script in postinst prerm conffiles; do
  grep -q "$script" <<<"$control" || fail "norv has no $script"
done
control=$(dpkg-deb --ctrl-tarfile "$work/debs/libnorv1_${version}_$arch.deb" | tar -t)
grep -q shlibs <<<"$control" && grep -q triggers <<<"$control" ||
  fail "libnorv1 lacks its shlibs or its ldconfig trigger"
if [ "$lint" = lint ] && command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 --fail-on error,warning "$work"/debs/*.deb >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian"; }
fi

# The unit is confined: systemd rates its exposure below 3.0.
if command -v systemd-analyze >/dev/null; then
  rating=$(systemd-analyze security --offline=true "$source/packaging/norvd.service" 2>&1 |
           sed -n 's/.*Overall exposure level for norvd.service: \([0-9.]*\).*/\1/p')
  awk -v r="$rating" 'BEGIN { exit !(r != "" && r < 3.0) }' ||
    fail "systemd-analyze rates the unit ${rating:-(no rating)}"
fi

[ $failures -eq 0 ] || exit 1
echo "packages in $(basename "$work")/debs: all checks passed"
