#!/bin/sh
# Builds the Debian package and checks it: its files, its control fields and
# dependencies, that the packaged binary runs, that lintian finds no error, and that
# the documents and the bash completion are the ones of this tree. Then checks that
# make install and make uninstall put and remove the same files (in a staging
# directory).
# Nothing is installed on this system.
#
# Usage: tools/ci/package-check.sh        (from anywhere; BUILD=dir to choose the build)
# Needs: cmake, make, g++, dpkg-dev (dpkg-shlibdeps), file, gzip, lintian, bash.
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
sh tools/setup/deps.sh package
build=${BUILD:-build}
version=6.10.00

failures=0
fail() {
  echo "package-check: FAIL: $*" >&2
  failures=$((failures + 1))
}

for tool in cmake cpack dpkg-deb dpkg-shlibdeps file gzip ldd lintian bash; do
  command -v "$tool" >/dev/null 2>&1 || { echo "package-check: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/korva-package-check-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

rm -f "$build"/package/korva_*.deb
make package BUILD="$build" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
set -- "$build"/package/korva_"$version"_*.deb
[ -f "$1" ] || { echo "package-check: no package was built" >&2; cat "$work/build.log" >&2; exit 1; }
deb=$1
echo "package-check: $deb"

# Contents: exactly these files (directories aside).
expected="./usr/bin/korva
./usr/share/bash-completion/completions/korva
./usr/share/doc/korva/changelog.gz
./usr/share/doc/korva/copyright
./usr/share/doc/korva/examples/korva.cron
./usr/share/doc/korva/examples/korva.logrotate
./usr/share/man/man1/korva.1.gz
./usr/share/man/man5/korva.5.gz"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort >"$work/contents"
if [ "$(cat "$work/contents")" != "$expected" ]; then
  fail "package contents differ from the expected files:"
  diff -u /dev/stdin "$work/contents" <<EOF >&2 || true
$expected
EOF
fi

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = korva ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ -n "$(field Maintainer)" ] || fail "no Maintainer field"
[ -n "$(field Description)" ] || fail "no Description field"
depends=$(field Depends)
echo "package-check: Depends: $depends"

# Every shared library the binary loads must come from a package named in Depends.
dpkg-deb -x "$deb" "$work/root"
binary=$work/root/usr/bin/korva
ldd "$binary" | awk '/=>/ {print $3}' >"$work/libraries"
[ -s "$work/libraries" ] || fail "ldd found no shared libraries in the packaged binary"
while read -r library; do
  owner=$(dpkg -S "$library" 2>/dev/null || dpkg -S "$(readlink -f "$library")" 2>/dev/null || true)
  package=$(printf '%s\n' "$owner" | head -n 1 | cut -d: -f1)
  if [ -z "$package" ]; then
    fail "no package owns $library"
    continue
  fi
  printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | grep -qx "$package" ||
    fail "$library comes from $package, which Depends does not name"
done <"$work/libraries"
for package in libc6 libncursesw6 libtinfo6 libstdc++6; do
  printf '%s\n' "$depends" | grep -q "\(^\|, \)$package\( \|,\|$\)" || fail "Depends lacks $package"
done

# The packaged binary: stripped, and it runs.
file "$binary" | grep -q ', stripped' || fail "the packaged binary is not stripped: $(file -b "$binary")"
got=$("$binary" --version 2>&1) || fail "the packaged binary's --version failed"
[ "$got" = "ZYNK Area Subscriber $version" ] || fail "--version printed '$got'"

# The manual pages are the ones of this tree.
for section in 1 5; do
  page=$work/root/usr/share/man/man$section/korva.$section.gz
  gzip -dc "$page" 2>/dev/null | cmp -s - "docs/korva.$section" || fail "korva.$section.gz is not docs/korva.$section"
done

# The bash completion, the examples and the documents of Debian.
doc=$work/root/usr/share/doc/korva
cmp -s "$work/root/usr/share/bash-completion/completions/korva" tools/completion/korva.bash ||
  fail "the packaged completion is not tools/completion/korva.bash"
bash -n "$work/root/usr/share/bash-completion/completions/korva" 2>/dev/null || fail "the packaged completion is not valid bash"
for example in korva.cron korva.logrotate; do
  cmp -s "$doc/examples/$example" "docs/examples/$example" || fail "examples/$example is not docs/examples/$example"
done
head -n 1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "the copyright file is not in the machine-readable format"
gzip -dc "$doc/changelog.gz" 2>/dev/null | head -n 1 | grep -q "^korva ($version) " ||
  fail "the changelog's first entry is not of version $version"

# lintian: no errors (its warnings and notes are shown, they do not fail the check).
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || {
  fail "lintian reports errors:"
  cat "$work/lintian.log" >&2
}
grep -v '^running with root privileges' "$work/lintian.log" | sed 's/^/package-check: lintian: /' || true

# make install and make uninstall, staged: the same files as the package, and none left.
stage=$work/stage
make install BUILD="$build" DESTDIR="$stage" PREFIX=/usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "make install failed"; }
(cd "$stage" && find . ! -type d | sort) >"$work/installed"
[ "$(cat "$work/installed")" = "$expected" ] || fail "make install put other files than the package holds: $(tr '\n' ' ' <"$work/installed")"
file "$stage/usr/bin/korva" | grep -q ', stripped' || fail "make install put an unstripped binary"
make uninstall DESTDIR="$stage" PREFIX=/usr >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log" >&2; fail "make uninstall failed"; }
left=$(cd "$stage" && find . ! -type d)
[ -z "$left" ] || fail "make uninstall left: $left"

if [ "$failures" -ne 0 ]; then
  echo "package-check: $failures check(s) failed" >&2
  exit 1
fi
echo "package-check: all checks passed"
