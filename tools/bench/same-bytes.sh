#!/bin/bash
# Runs two korva binaries on the same BBS trees with the clock standing still and
# compares everything each leaves: every file of the tree (bytes, kind, mode, link
# target), the trace file (kept by refusing its deletion), standard output, standard
# error and the exit status. A difference is printed and makes the exit status 1.
#
# Usage: tools/bench/same-bytes.sh [--previews] OLD-KORVA NEW-KORVA [SCALE...]
#   SCALEs are generated bench trees (tools/bench/gentree.py), default 0.015625 0.0625.
#   --previews: each command line also with --dry-run, --quiet, --report (text and
#   JSON), --check and --list (plain and JSON); the report file is compared as well.
# Needs faketime (package "faketime"), python3, gcc; the read-only case needs setpriv
# and root.
set -u
previews=0
[ "${1:-}" = --previews ] && previews=1 && shift
old=$(readlink -f "$1")
new=$(readlink -f "$2")
shift 2
scales=${*:-0.015625 0.0625}
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/korva-same-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
[ -n "$libfaketime" ] || { echo "same-bytes: libfaketime not found (apt-get install faketime)" >&2; exit 2; }

# The trace file of a complete run is deleted; refusing that keeps it for comparing.
cat >"$work/keep.c" <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <strings.h>
int unlink(const char* path) {
  static int (*real)(const char*);
  if (!real) real = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
  const char* name = strrchr(path, '/');
  name = name ? name + 1 : path;
  size_t n = strlen(name);
  if (n > 9 && strncasecmp(name, "KORVA", 5) == 0 && strcasecmp(name + n - 4, ".LOG") == 0) {
    errno = EPERM;
    return -1;
  }
  return real(path);
}
EOF
gcc -shared -fPIC -o "$work/keep.so" "$work/keep.c" -ldl || exit 2

sample() {  # sample() DIR: the bundled sample BBS in DIR/ZYNK
  mkdir -p "$1" && cp -R "$here/examples/sample/ZYNK" "$1/" && python3 "$here/examples/make_binaries.py" "$1/ZYNK"
}

# run BINARY TREE OUT "ARGS" [STDIN [USER]]: one run in a copy of TREE at a fixed place,
# so that host paths in messages are the same for both binaries.
run() {
  local binary=$1 tree=$2 out=$3 args=$4 input=${5:-} user=${6:-}
  rm -rf "$work/run" && cp -a "$tree" "$work/run"
  local prefix=()
  [ -n "$user" ] && prefix=(setpriv --reuid="$user" --regid="$user" --clear-groups)
  (cd "$work/run/ZYNK" && printf '%b' "$input" |
    "${prefix[@]}" env -u KORVA_DRIVE_C LD_PRELOAD="$work/keep.so $libfaketime" FAKETIME="2026-01-02 03:04:05" \
      TZ=UTC "$binary" ${args//@REPORT@/$work/report} >"$work/stdout" 2>"$work/stderr"; echo $? >"$work/status")
  rm -rf "$out" && mkdir -p "$out" && mv "$work/run" "$out/tree" && mv "$work/stdout" "$work/stderr" "$work/status" "$out/"
  if [ -e "$work/report" ]; then mv "$work/report" "$out/"; else : >"$out/report"; fi
}

# The options of a preview, each before the command line of a compare ("@REPORT@" is a
# report file outside the tree).
preview_options=("--dry-run" "--quiet" "--dry-run --quiet --report @REPORT@" "--quiet --report @REPORT@ --json"
  "--dry-run --report @REPORT@" "--check" "--check --json" "--list" "--list --json")

compare() {  # compare NAME TREE "ARGS" [STDIN [USER]]
  compare_one "$@"
  if [ "$previews" = 1 ]; then
    local option
    for option in "${preview_options[@]}"; do
      compare_one "$1 [$option]" "$2" "$option $3" "${4:-}" "${5:-}"
    done
  fi
}

compare_one() {  # compare_one NAME TREE "ARGS" [STDIN [USER]]
  local name=$1
  run "$old" "$2" "$work/a" "$3" "${4:-}" "${5:-}"
  run "$new" "$2" "$work/b" "$3" "${4:-}" "${5:-}"
  local listing="find . -printf '%y %m %p -> %l\n' | LC_ALL=C sort"
  local problem=""
  (cd "$work/a/tree" && eval "$listing") >"$work/a/list"
  (cd "$work/b/tree" && eval "$listing") >"$work/b/list"
  cmp -s "$work/a/list" "$work/b/list" || problem="files differ: $(diff "$work/a/list" "$work/b/list" | head -n 8)"
  [ -z "$problem" ] && ! diff -r --no-dereference "$work/a/tree" "$work/b/tree" >"$work/diff" 2>&1 &&
    problem="contents differ: $(head -n 8 "$work/diff")"
  for part in stdout stderr status report; do
    [ -z "$problem" ] && ! cmp -s "$work/a/$part" "$work/b/$part" &&
      problem="$part differs: $(diff "$work/a/$part" "$work/b/$part" | head -n 8)"
  done
  if [ -n "$problem" ]; then
    echo "DIFFERENT  $name: $problem"
    failed=1
  else
    echo "same       $name (exit $(cat "$work/a/status"), $(grep -c . "$work/a/list") entries)"
  fi
}

# The sample with each switch, on both networks, interactively, and as co-ordinator.
sample "$work/sample"
for switches in "/AUTO" "/AUTO /VERIFY" "/AUTO /RESUBSCRIBE" "/AUTO /RENAME" "/AUTO /VERIFY /RENAME /RESUBSCRIBE" "/VERIFY /AUTO /RENAME"; do
  compare "sample NETWORKID=1 $switches" "$work/sample" "NETWORKID=1 $switches"
  compare "sample NETWORKID=2 $switches" "$work/sample" "NETWORKID=2 $switches"
done
answers='A200\n10\n20\n0\n\n0\nH0\n0\n0\nN'
compare "sample interactive" "$work/sample" "NETWORKID=1" "CAFell Running\nq$answers$answers$answers$answers"
compare "sample interactive /VERIFY" "$work/sample" "NETWORKID=1 /VERIFY" " q$answers$answers$answers$answers"

cp -a "$work/sample" "$work/coordinator"
python3 - "$work/coordinator/ZYNK/NET1/BBSLIST.NET" <<'EOF'
import re, sys
path = sys.argv[1]
text = open(path, "rb").read().decode("latin-1")
text = re.sub(r" +SC\r\n", "\r\n", text)
text = re.sub(r"@1 [^\r]*\r\n", "", text)
text = text.replace("Heath End\r\n", "Heath End" + " " * 24 + "SC\r\n")
open(path, "wb").write(text.encode("latin-1"))
EOF
compare "co-ordinator /AUTO /VERIFY" "$work/coordinator" "NETWORKID=1 /AUTO /VERIFY"

# Odd files: lists with other line ends and an end mark, an empty list, a list that is
# a link, one with a second name, leftover work files and copies, a marker that is a
# directory, a list for a sub hosted elsewhere that has a .OLD already.
cp -a "$work/sample" "$work/odd"
n1="$work/odd/ZYNK/NET1"
printf '12\n27\n30\r\n' >"$n1/K100300.NET"
printf '12\r\n\x1a99\r\n' >"$n1/K100110.NET"
: >"$n1/K100027.NET"
printf 'old\r\n' >"$n1/K100110.NEW"
printf 'x' >"$n1/.korva-copy-AbC123"
ln -s K100300.NET "$n1/K100555.NET"
printf '5\r\n' >"$n1/K100666.NET" && ln "$n1/K100666.NET" "$n1/K100667.NET"
printf '9\r\n' >"$n1/K424242.NET" && printf 'kept\r\n' >"$n1/K424242.OLD" && chmod 600 "$n1/K424242.OLD"
printf '3\r\n' >"$n1/K424243.NET" && chmod 640 "$n1/K424243.NET"
mkdir "$n1/KK99999.NET"
compare "odd files /AUTO /VERIFY" "$work/odd" "NETWORKID=1 /AUTO /VERIFY"
compare "odd files /AUTO" "$work/odd" "NETWORKID=1 /AUTO"

# A network directory that the run may not write.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  cp -a "$work/sample" "$work/readonly" && chown -R nobody "$work/readonly" && chmod a-w "$work/readonly/ZYNK/NET1"
  chmod 755 "$work"
  compare "read-only NET1 /AUTO /VERIFY" "$work/readonly" "NETWORKID=1 /AUTO /VERIFY" "" 65534
  cp -a "$work/sample" "$work/readonly2" && chown -R nobody "$work/readonly2" && chmod a-w "$work/readonly2/ZYNK/MSGS"
  compare "read-only MSGS /AUTO /VERIFY" "$work/readonly2" "NETWORKID=1 /AUTO /VERIFY" "" 65534
fi

# Generated network-size trees.
for scale in $scales; do
  for seed in 1 2; do
    python3 "$here/tools/bench/gentree.py" --scale "$scale" --seed "$seed" "$work/gen-$scale-$seed" >/dev/null
    compare "generated scale $scale seed $seed /AUTO /VERIFY" "$work/gen-$scale-$seed" "NETWORKID=1 /AUTO /VERIFY"
    compare "generated scale $scale seed $seed /AUTO" "$work/gen-$scale-$seed" "NETWORKID=1 /AUTO"
    rm -rf "$work/gen-$scale-$seed"
  done
done

exit $failed
