# make faults: the fault, kill and power-cut tests over every call number with every error of each
# kind, then the table of docs/reliability.md made anew from their summaries.
# make faults-doc: the table from the summaries of the last run (make test writes them too).
.PHONY: faults faults-doc

faults: all
	@status=0; (cd $(BUILD) && KORVA_FAULTS_FULL=1 ctest -L faults --output-on-failure -j $(JOBS)) || status=$$?; \
	python3 tests/faults/report.py $(BUILD)/tests/faults/summary docs/reliability.md; exit $$status

faults-doc:
	python3 tests/faults/report.py $(BUILD)/tests/faults/summary docs/reliability.md
