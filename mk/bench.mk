# Benchmark of five kinds of run on generated BBS trees (tools/bench): the verifying run
# "korva NETWORKID=1 /AUTO /VERIFY", the same with --dry-run and with --quiet, and
# "korva NETWORKID=1 --list" and "--check", each against the floor (copying and reading
# the tree) in the same rounds.
#   make bench          four scales up to full size; results into docs/bench.md
#   make bench-quick    two small scales, one run each, nothing written: a smoke run of
#                       every row that also checks the generator's trees (same bytes for
#                       a seed) and the work of each run
#   make bench-profile  strace and perf of the verifying run at full size, and its file
#                       operations replayed alone (tools/bench/io-replay.c); into docs/bench.md
# BENCH_BASELINE=PATH times a second binary (the one before a change) in the same rounds,
# for before and after from one series, e.g. make bench BENCH_BASELINE=/tmp/korva-old.
# Needs python3 and /usr/bin/time (package "time"); bench-profile also strace and perf
# (packages "strace", "linux-perf") and a C compiler. BENCH_FLAGS passes options to tools/bench/bench.py,
# e.g. BENCH_FLAGS="--runs 3 --keep --workdir /var/tmp/korva-bench".
BENCH_OUT      ?= docs/bench.md
BENCH_FLAGS    ?=
BENCH_BASELINE ?=
BENCH_WITH     = $(if $(BENCH_BASELINE),--baseline $(BENCH_BASELINE))

.PHONY: bench bench-quick bench-profile

bench: all
	python3 tools/bench/bench.py --korva $(BUILD)/korva $(BENCH_WITH) --out $(BENCH_OUT) $(BENCH_FLAGS)

bench-quick: all
	python3 tools/bench/bench.py --korva $(BUILD)/korva $(BENCH_WITH) --scales 0.015625,0.03125 --runs 1 \
	  --determinism $(BENCH_FLAGS)

bench-profile: all
	python3 tools/bench/bench.py --korva $(BUILD)/korva --out $(BENCH_OUT) --only-profile $(BENCH_FLAGS)
