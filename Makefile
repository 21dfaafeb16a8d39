# The two commands a fresh machine needs: `make run` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: deps test-deps bench-deps build run check test test-asan test-tsan demo bench clean

deps:
	@scripts/install-deps

test-deps:
	@scripts/install-deps --test

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target morvek

run: build
	./build/morvek

# The fast native loop: build and ctest; no browser, no Wine.
check: test-deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@ctest --preset release -j $(JOBS)

test: test-deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@ctest --preset release -j $(JOBS)
	@if [ -f tests/browser/package.json ]; then $(MAKE) --no-print-directory test-browser; fi
	@$(MAKE) --no-print-directory test-windows

test-browser:
	@cd tests/browser && npm ci --silent --no-audit --no-fund
	@cd tests/browser && MORVEK_BUILD=$(CURDIR)/build node --test --test-concurrency=1

test-asan: test-deps
	@cmake --preset asan-ubsan >/dev/null
	@cmake --build --preset asan-ubsan -j $(JOBS)
	@ctest --preset asan-ubsan -j $(JOBS)

test-tsan: test-deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@ctest --preset tsan -j $(JOBS)

# morvek beside a fake Ollama on 11434, for trying every page without a model. Needs no test
# package: configured without the tests (the next `make test` configures them again).
demo: deps
	@cmake --preset release -DMORVEK_TESTS=OFF >/dev/null
	@cmake --build --preset release -j $(JOBS) --target morvek fake-ollama
	@./build/tools/fake-ollama/fake-ollama 11434 & fake=$$!; \
	  trap 'kill $$fake 2>/dev/null' EXIT INT TERM; ./build/morvek

bench-deps:
	@scripts/install-deps --bench

# The benchmarks of bench/, built into build-bench: the generation stream, then the
# server core under load beside nginx.
bench: bench-deps
	@bench/run.sh $(CURDIR)/build-bench
	@bench/http_load.sh $(CURDIR)/build-bench

clean:
	rm -rf build build-debug build-asan build-tsan build-bench

include mk/windows.mk
