#!/bin/sh
# Checks that the packages the build and the tests need are installed; installs the
# missing ones (as root on Debian) or names the one command that does and fails.
# Usage: deps.sh [build|package|fuzz]
#   build: what make, make test and make demo need (the default)
#   package: also what make package and its check need; fuzz: also the fuzz build
set -eu
want=${1:-build}

# Debian package, then a file or command that shows it installed (checked first, so
# that a machine without dpkg but with the tools installed otherwise passes too).
build_packages="
cmake:cmd:cmake
g++:cmd:g++
make:cmd:make
python3:cmd:python3
tmux:cmd:tmux
faketime:cmd:faketime
libgtest-dev:file:/usr/include/gtest/gtest.h
libncurses-dev:file:/usr/include/ncurses.h
nlohmann-json3-dev:file:/usr/include/nlohmann/json.hpp
libdtl-dev:file:/usr/include/dtl/dtl.hpp
libxxhash-dev:file:/usr/include/xxhash.h
"
package_packages="
dpkg-dev:cmd:dpkg-shlibdeps
file:cmd:file
lintian:cmd:lintian
"
fuzz_packages="
clang:cmd:clang++
libclang-rt-14-dev:pkg:libclang-rt-14-dev
"
case $want in
  build) list=$build_packages ;;
  package) list="$build_packages $package_packages" ;;
  fuzz) list="$build_packages $fuzz_packages" ;;
  *) echo "usage: deps.sh [build|package|fuzz]" >&2; exit 2 ;;
esac

missing=""
for entry in $list; do
  pkg=${entry%%:*}
  rest=${entry#*:}
  kind=${rest%%:*}
  what=${rest#*:}
  case $kind in
    cmd) command -v "$what" >/dev/null 2>&1 && continue ;;
    file) [ -e "$what" ] && continue ;;
    pkg) dpkg -s "$what" >/dev/null 2>&1 && continue ;;
  esac
  missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0

echo "korva: the build needs these packages, which are not installed:$missing" >&2
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "korva: installing them with apt-get" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >&2
  exit 0
fi
if command -v apt-get >/dev/null 2>&1; then
  echo "korva: install them first, then run make again:" >&2
  echo "  sudo apt-get install$missing" >&2
else
  echo "korva: install them with the system's package manager, then run make again" >&2
fi
exit 1
