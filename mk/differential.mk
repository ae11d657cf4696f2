# make differential: dry runs (--dry-run) and checks (--check) against real runs on
# random BBS trees (tests/differential). Every disagreement is printed with its seed
# and its tree is kept; the exit status is 1 when there is one.
#   DIFF_TREES  how many trees (default 300)     DIFF_SEED   the first seed (default 1)
#   DIFF_JOBS   trees at a time (default 8)      DIFF_KORVA  the binary (default the build's)
# Needs python3 and faketime (package "faketime").
DIFF_TREES ?= 300
DIFF_SEED  ?= 1
DIFF_JOBS  ?= 8
DIFF_KORVA ?= $(BUILD)/korva

.PHONY: differential

differential: all
	python3 tests/differential/differ.py --korva $(DIFF_KORVA) --trees $(DIFF_TREES) --seed $(DIFF_SEED) --jobs $(DIFF_JOBS)
