# Benchmark of a full-size verifying run on generated BBS trees (tools/bench).
#   make bench          four scales up to full size; results into docs/bench.md
#   make bench-quick    two small scales, one run each, nothing written: a smoke run
#                       that also checks the generator's trees (same bytes for a seed,
#                       each run exits 0 and does the work the tree asks for)
#   make bench-profile  strace and perf at full size; into docs/bench.md
# Needs python3 and /usr/bin/time (package "time"); bench-profile also strace and perf
# (packages "strace", "linux-perf"). BENCH_FLAGS passes options to tools/bench/bench.py,
# e.g. BENCH_FLAGS="--runs 3 --keep --workdir /var/tmp/korva-bench".
BENCH_OUT   ?= docs/bench.md
BENCH_FLAGS ?=

.PHONY: bench bench-quick bench-profile

bench: all
	python3 tools/bench/bench.py --korva $(BUILD)/korva --out $(BENCH_OUT) $(BENCH_FLAGS)

bench-quick: all
	python3 tools/bench/bench.py --korva $(BUILD)/korva --scales 0.015625,0.03125 --runs 1 --determinism $(BENCH_FLAGS)

bench-profile: all
	python3 tools/bench/bench.py --korva $(BUILD)/korva --out $(BENCH_OUT) --only-profile $(BENCH_FLAGS)
