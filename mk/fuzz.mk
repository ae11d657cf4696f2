# Fuzzing: libFuzzer harnesses built with clang in build-fuzz/ (see tools/ci/fuzz.sh).
#   make fuzz       each harness FUZZ_SECONDS seconds, FUZZ_JOBS at a time
#   make fuzz-ci    all harnesses together within FUZZ_CI_BUDGET seconds (as CI runs them)
# FUZZ_HARNESSES limits either to some harnesses: make fuzz FUZZ_HARNESSES="keys email".
FUZZ_BUILD     ?= build-fuzz
FUZZ_SECONDS   ?= 600
FUZZ_CI_BUDGET ?= 90
FUZZ_JOBS      ?= $(JOBS)
FUZZ_HARNESSES ?=

.PHONY: fuzz fuzz-ci fuzz-clean

fuzz:
	bash tools/ci/fuzz.sh --build $(FUZZ_BUILD) --jobs $(FUZZ_JOBS) --seconds $(FUZZ_SECONDS) $(FUZZ_HARNESSES)

fuzz-ci:
	bash tools/ci/fuzz.sh --build $(FUZZ_BUILD) --jobs $(FUZZ_JOBS) --budget $(FUZZ_CI_BUDGET) $(FUZZ_HARNESSES)

fuzz-clean:
	rm -rf $(FUZZ_BUILD)
