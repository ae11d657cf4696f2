# Front door: `make`, `make test`, `make demo`.
BUILD   ?= build
ASAN    ?= build-asan
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX  ?= /usr/local
MAKEFLAGS += --no-print-directory

.PHONY: all deps test test-fast test-asan demo demo-network install uninstall package clean

all: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The packages the build needs: installed when missing (as root), else named.
deps:
	@sh tools/setup/deps.sh build

# Every test, then the whole suite again under AddressSanitizer + UBSan.
test: test-fast test-asan

test-fast: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DKORVA_SANITIZE=ON >/dev/null
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

demo: all
	sh examples/demo.sh $(BUILD)/korva

demo-network: all
	sh examples/demo_network.sh $(BUILD)

# The files that install puts under PREFIX (the rules are in cmake/package.cmake).
INSTALLED = bin/korva share/man/man1/korva.1.gz share/man/man5/korva.5.gz \
            share/bash-completion/completions/korva \
            share/doc/korva/copyright share/doc/korva/changelog.gz \
            share/doc/korva/examples/korva.cron share/doc/korva/examples/korva.logrotate
# Directories that only korva's files use, removed once empty.
INSTALLED_DIRS = share/doc/korva/examples share/doc/korva

# A stripped binary, both manual pages, the bash completion, the copyright, changelog
# and examples; DESTDIR stages them elsewhere.
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

uninstall:
	rm -f $(addprefix "$(DESTDIR)$(PREFIX)"/,$(INSTALLED))
	-@rmdir $(addprefix "$(DESTDIR)$(PREFIX)"/,$(INSTALLED_DIRS)) 2>/dev/null || true

# The Debian package (the same files under /usr), in $(BUILD)/package.
package: all
	@sh tools/setup/deps.sh package
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN)

# Further targets (fuzz, bench, ...), one file each.
-include $(wildcard mk/*.mk)
