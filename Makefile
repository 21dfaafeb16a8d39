# The two commands a fresh machine needs: `make run` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: deps test-deps bench-deps build build-all run check test test-browser test-asan test-tsan \
        demo bench clean fuzz fuzz-build fuzz-check test-debian12 test-debian13

deps:
	@scripts/install-deps

test-deps:
	@scripts/install-deps --test

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target morvek

run: build
	./build/morvek

# Configures, builds and runs the ctest suite of one preset.
define ctest_preset
	@cmake --preset $(1) >/dev/null
	@cmake --build --preset $(1) -j $(JOBS)
	@ctest --preset $(1) -j $(JOBS)
endef

# The native build whole: the program, the fake Ollama, the tests.
build-all: test-deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

# The fast native loop: the sources as clang-format writes them, build and ctest; no browser,
# no Wine.
check: build-all
	@scripts/check-format
	@ctest --preset release -j $(JOBS)

# Everything, as CI runs it, one part after the other: the native loop, the pages in Chromium,
# the committed fuzz corpora replayed, the Windows build under Wine.
test: check test-browser fuzz-check test-windows
# The parts of `test` share machines' ports and cores: never side by side.
.NOTPARALLEL:

# In a network of its own, so morvek's fixed port meets no morvek running on the machine.
test-browser: build-all
	@cd tests/browser && npm ci --silent --no-audit --no-fund
	@cd tests/browser && MORVEK_BUILD=$(CURDIR)/build \
	  ../support/in-private-network node --test --test-concurrency=1

test-asan: test-deps
	$(call ctest_preset,asan-ubsan)

test-tsan: test-deps
	$(call ctest_preset,tsan)

# morvek beside a fake Ollama on 11434, for trying every page without a model. Needs no test
# package: configured without the tests (the next `make test` configures them again).
demo: deps
	@cmake --preset release -DMORVEK_TESTS=OFF >/dev/null
	@cmake --build --preset release -j $(JOBS) --target morvek fake-ollama
	@./build/tools/fake-ollama/fake-ollama 11434 & fake=$$!; \
	  trap 'kill $$fake 2>/dev/null' EXIT INT TERM; ./build/morvek

bench-deps:
	@scripts/install-deps --bench

# The benchmarks of bench/, built into build-bench: the generation stream, the server
# core under load beside nginx on all processors and on two, memory under a flood of large forms
# and under what a client can make the server hold (large prompts, endless heads, crawling posts),
# then a long history viewed.
bench: bench-deps
	@bench/run.sh $(CURDIR)/build-bench
	@bench/http_load.sh $(CURDIR)/build-bench
	@echo "== the same on two processors: every server and the load on processors 0 and 1"
	@taskset -c 0,1 bench/http_load.sh $(CURDIR)/build-bench
	@bench/form_flood.sh $(CURDIR)/build-bench
	@bench/memory_floods.sh $(CURDIR)/build-bench
	@bench/history_views.sh $(CURDIR)/build-bench

# Fuzzing with libFuzzer under ASan and UBSan, one target per fuzz/*.cpp.
FUZZ_SECONDS ?= 600
FUZZ_TARGETS := $(basename $(notdir $(wildcard fuzz/*.cpp)))
# New corpus entries and findings of long runs stay outside the tree.
FUZZ_OUT ?= $(HOME)/.cache/morvek-fuzz
FUZZ_FLAGS := -timeout=30 -print_final_stats=1
# The committed seed folders of a target: its own fuzz/corpus/<target>/, when it has one, and
# each shared folder that names it. Targets that read the same input share their seeds, so an
# input is committed once: fuzz/corpus/requests/ holds raw request bytes for both the request
# parser and the exchange.
FUZZ_SHARED := requests
FUZZ_SHARED_requests := request_parser exchange
fuzz_corpora = $(wildcard fuzz/corpus/$(1)) \
  $(foreach s,$(FUZZ_SHARED),$(if $(filter $(1),$(FUZZ_SHARED_$(s))),fuzz/corpus/$(s)))
# Each target as target:folder,folder, for the loops below.
comma := ,
empty :=
space := $(empty) $(empty)
FUZZ_PLAN := $(foreach t,$(FUZZ_TARGETS),$(t):$(subst $(space),$(comma),$(strip $(call fuzz_corpora,$(t)))))

fuzz-build: test-deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS) --target fuzzers

# Every target for FUZZ_SECONDS, then a list of those with a finding.
fuzz: fuzz-build
	@failed=; for entry in $(FUZZ_PLAN); do \
	  t=$${entry%%:*}; seeds=$$(echo "$${entry#*:}" | tr , ' '); \
	  mkdir -p $(FUZZ_OUT)/$$t/corpus $(FUZZ_OUT)/$$t/findings; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s, new inputs in $(FUZZ_OUT)/$$t"; \
	  build-fuzz/fuzz/fuzz_$$t $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) \
	    -artifact_prefix=$(FUZZ_OUT)/$$t/findings/ $(FUZZ_OUT)/$$t/corpus $$seeds \
	    || failed="$$failed $$t"; \
	done; if [ -n "$$failed" ]; then echo "fuzz: findings in$$failed" >&2; exit 1; fi

# Every target over its committed corpus, each input run once: no new inputs are tried, so the
# outcome is the commit's own. Any finding fails.
fuzz-check: fuzz-build
	@for entry in $(FUZZ_PLAN); do \
	  t=$${entry%%:*}; inputs=; \
	  for d in $$(echo "$${entry#*:}" | tr , ' '); do inputs="$$inputs $$d/*"; done; \
	  [ -n "$$inputs" ] || { echo "fuzz-check: $$t has no seed folder" >&2; exit 1; }; \
	  rm -rf build-fuzz/check/$$t && mkdir -p build-fuzz/check/$$t; \
	  build-fuzz/fuzz/fuzz_$$t $(FUZZ_FLAGS) -artifact_prefix=build-fuzz/check/$$t/ \
	    $$inputs >build-fuzz/check/$$t/log 2>&1 \
	    || { tail -n 40 build-fuzz/check/$$t/log; echo "fuzz-check: $$t found a fault" >&2; exit 1; }; \
	  echo "fuzz-check: $$t $$(grep -c '^Executed ' build-fuzz/check/$$t/log) inputs, no finding"; \
	done

# `make check` in a fresh root of Debian 13 (12), as on a new user's machine (scripts/in-debian;
# the pristine root is kept in ~/.cache/morvek-debian). Packages and htmx are fetched first, with
# the network; the tests then run in a network namespace of their own, so they may run beside
# other users of port 4568. Runs as root (or through sudo).
DEBIAN_PREPARE := make test-deps build
test-debian12:
	@scripts/in-debian --prepare '$(DEBIAN_PREPARE)' bookworm make check

test-debian13:
	@scripts/in-debian --prepare '$(DEBIAN_PREPARE)' trixie make check

clean:
	rm -rf build build-debug build-asan build-tsan build-bench build-fuzz

include mk/windows.mk
include mk/release.mk
