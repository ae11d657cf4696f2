#!/bin/bash
# Builds the libFuzzer harnesses (clang, AddressSanitizer + UBSan) and fuzzes each one,
# starting from its committed seeds and regression inputs.
#
#   tools/ci/fuzz.sh [--budget S | --seconds S] [--jobs J] [--build DIR] [HARNESS...]
#
#   --budget S   wall-clock seconds of fuzzing for all harnesses together (default 90,
#                the build comes on top): the harnesses run J at a time, in as many
#                rounds as that takes, each round S/rounds seconds (5 at least)
#   --seconds S  seconds for each harness instead
#   --jobs J     harnesses fuzzed at the same time (default: the number of processors)
#   --build DIR  the fuzz build directory (default build-fuzz)
#
# New inputs go to DIR/fuzz-corpus/NAME (kept between runs), logs to DIR/fuzz-logs,
# and the input of a crash, sanitizer report, uncaught exception, timeout or memory
# blow-up to DIR/fuzz-artifacts. Exit status 1 when any harness found something;
# copy its input to tests/fuzz/regressions/NAME/ once the fault is mended.
#
# Needs the Debian packages clang and libclang-rt-14-dev (the libFuzzer runtime);
# llvm-14 adds symbolized stack traces. As root they are installed when missing.
set -euo pipefail
cd "$(dirname "$0")/../.."

budget=90
seconds=""
slots=$(nproc 2>/dev/null || echo 2)
build=build-fuzz
harnesses=()
while [ $# -gt 0 ]; do
  case "$1" in
    --budget) budget=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --jobs) slots=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) harnesses+=("$1"); shift ;;
  esac
done

fuzzer_runtime() {
  command -v clang++ >/dev/null &&
    [ -f "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a" ]
}
if ! fuzzer_runtime; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y --no-install-recommends clang libclang-rt-14-dev llvm-14 ||
      { apt-get update && apt-get install -y --no-install-recommends clang libclang-rt-14-dev llvm-14; }
  fi
  fuzzer_runtime || { echo "fuzz.sh: clang with the libFuzzer runtime is needed (clang, libclang-rt-14-dev)" >&2; exit 1; }
fi
if ! command -v llvm-symbolizer >/dev/null && [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -DKORVA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$slots" --target korva-fuzzers

if [ ${#harnesses[@]} -eq 0 ]; then
  for dir in tests/fuzz/corpus/*/; do harnesses+=("$(basename "$dir")"); done
fi
count=${#harnesses[@]}
[ "$slots" -gt "$count" ] && slots=$count
if [ -z "$seconds" ]; then
  rounds=$(( (count + slots - 1) / slots ))
  seconds=$(( budget / rounds ))
  [ "$seconds" -lt 5 ] && seconds=5
fi

# The BBS trees of the harnesses live in memory when the host has room there.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

out=$(cd "$build" && pwd)
mkdir -p "$out/fuzz-logs" "$out/fuzz-artifacts"
echo "Fuzzing ${count} harnesses for ${seconds} s each, ${slots} at a time"

fuzz_one() {
  local name=$1
  local program="$out/tests/fuzz/fuzz-$name"
  local work="$out/fuzz-corpus/$name"
  local dirs=("$work" "tests/fuzz/corpus/$name")
  [ -d "tests/fuzz/regressions/$name" ] && dirs+=("tests/fuzz/regressions/$name")
  mkdir -p "$work"
  local dict=()
  [ -f tests/fuzz/korva.dict ] && dict=(-dict=tests/fuzz/korva.dict)
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "${dict[@]}" -artifact_prefix="$out/fuzz-artifacts/$name-" "${dirs[@]}" >"$out/fuzz-logs/$name.log" 2>&1 &&
    echo 0 >"$out/fuzz-logs/$name.status" || echo $? >"$out/fuzz-logs/$name.status"
}

for name in "${harnesses[@]}"; do
  if [ ! -x "$out/tests/fuzz/fuzz-$name" ]; then echo "fuzz.sh: no harness named $name" >&2; exit 2; fi
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  rm -f "$out/fuzz-logs/$name.status"
  fuzz_one "$name" &
done
wait

passed=0
failed=0
for name in "${harnesses[@]}"; do
  status=$(cat "$out/fuzz-logs/$name.status" 2>/dev/null || echo 1)
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/fuzz-logs/$name.log" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$out/fuzz-logs/$name.log" | tail -1 || true)
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "  ok      $name: ${runs:-?} runs, ${cov:-cov: ?}"
  else
    failed=$((failed + 1))
    echo "  FAILED  $name (status $status), log $out/fuzz-logs/$name.log:"
    grep -E 'ERROR|SUMMARY|Test unit written|what\(\)|terminate|runtime error' "$out/fuzz-logs/$name.log" | head -8 | sed 's/^/          /'
  fi
done
echo "fuzz: ${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
