# The release files, in dist/: the Linux one (built in build-release/, with glibc its only
# shared library), the Windows one (the static build of mk/windows.mk), their SHA-256 sums and
# BUILDINFO (what they were built from).
# Included from the Makefile. The static libcurl (build-release/deps) is made once and kept;
# delete it to start again. Build on Debian 12: the file then runs on glibc 2.35 and newer.
JOBS ?= $(shell nproc)
DIST_DIR := $(CURDIR)/dist
LINUX_RELEASE := $(DIST_DIR)/morvek-linux-x86_64
WINDOWS_RELEASE := $(DIST_DIR)/morvek-windows-x86_64.exe
RELEASE_FAKE := $(CURDIR)/build-release/tools/fake-ollama/fake-ollama

.PHONY: release-deps release-linux release release-check test-release bench-footprint

# Two builds of one commit give the same bytes wherever and whenever they run: whatever wants a
# date (__DATE__, archives) takes the commit's time, never the clock's. Paths are mapped by
# cmake/reproducible.cmake; the .exe carries no link time (cmake/mingw-w64-x86_64.cmake).
release release-linux release-deps windows windows-configure windows-deps: \
  export SOURCE_DATE_EPOCH := $(shell git -C $(CURDIR) log -1 --format=%ct 2>/dev/null)

# The Windows dependencies come first: their script enables the deb-src entries that
# `apt-get source curl` needs.
release-deps: windows-deps
	@scripts/install-deps --release
	@scripts/build-release-deps

# The program, and a fake Ollama built the same way, which runs on a machine with nothing but
# glibc too (tests/release/smoke.sh).
release-linux: release-deps
	@cmake --preset release-static >/dev/null
	@cmake --build --preset release-static -j $(JOBS) --target morvek fake-ollama
	@mkdir -p $(DIST_DIR)
	@cp build-release/morvek $(LINUX_RELEASE)

release: release-linux windows
	@cp $(WINDOWS_DIR)/morvek.exe $(WINDOWS_RELEASE)
	@cd $(DIST_DIR) && sha256sum morvek-linux-x86_64 morvek-windows-x86_64.exe >SHA256SUMS
	@scripts/release-buildinfo >$(DIST_DIR)/BUILDINFO
	@ls -l $(LINUX_RELEASE) $(WINDOWS_RELEASE)

# The release built a second time in a fresh clone under another folder name, compared with
# dist/ byte for byte (scripts/release-check). Takes as long as the first build; not part of CI.
release-check: release
	@JOBS=$(JOBS) scripts/release-check

# The files of dist/ under test: the Linux one by its linked libraries, both for no trace of
# this folder or of the link time, the end-to-end and browser tests, HTTPS with the CA
# certificates where each distribution keeps them, and the smoke test; the Windows one under
# Wine. Uses port 4568 (and 11434, 11443): run it where nothing else does, e.g. inside
# `unshare -n` with lo up.
test-release: release test-deps
	@tests/release/linked-libraries.sh $(LINUX_RELEASE)
	@tests/release/glibc-figure.sh $(LINUX_RELEASE)
	@tests/release/folder-free.sh $(CURDIR) $(LINUX_RELEASE) $(WINDOWS_RELEASE)
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target morvek_e2e fake-ollama tls-front
	@MORVEK_BINARY=$(LINUX_RELEASE) build/tests/morvek_e2e
	@# From npm's cache when it holds the packages, so that this also runs without a network.
	@cd tests/browser && npm ci --silent --prefer-offline --no-audit --no-fund
	@cd tests/browser && MORVEK_BUILD=$(CURDIR)/build MORVEK_BINARY=$(LINUX_RELEASE) \
	  node --test --test-concurrency=1
	@tests/release/https.sh $(LINUX_RELEASE) build/tools/fake-ollama/fake-ollama \
	  build/tests/tls/tls-front
	@tests/release/smoke.sh $(LINUX_RELEASE) $(RELEASE_FAKE)
	@[ -f $(WINDOWS_DIR)/wineprefix/system.reg ] || $(WINE_ENV) wine wineboot -i 2>/dev/null
	@tests/windows/run-wine-e2e.sh $(WINDOWS_RELEASE) $(CURDIR)/build/tools/fake-ollama/fake-ollama

# Start-up time, idle memory and size of the Linux release file beside Go's net/http.
bench-footprint: release-linux bench-deps
	@bench/footprint.sh $(LINUX_RELEASE) $(CURDIR)/build-bench
