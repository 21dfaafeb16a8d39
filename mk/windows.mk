# The Windows build: cross-built with mingw-w64 into build-windows/, tested under Wine.
# Included from the Makefile. The dependency prefix (build-windows/deps) and Wine's prefix
# (build-windows/wineprefix) are made once and kept; delete them to start again.
JOBS ?= $(shell nproc)
WINDOWS_DIR := $(CURDIR)/build-windows
WINE_ENV := WINEPREFIX=$(WINDOWS_DIR)/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=

.PHONY: windows-deps windows-configure windows test-windows

windows-deps:
	@scripts/install-windows-deps
	@scripts/build-windows-deps

# Built as the release file is (cmake/reproducible.cmake): the tests run what is shipped.
windows-configure: windows-deps
	@cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DMORVEK_TESTS=ON \
	  -DCMAKE_PROJECT_INCLUDE=$(CURDIR)/cmake/reproducible.cmake >/dev/null

# build-windows/morvek.exe: one statically linked file.
windows: windows-configure
	@cmake --build build-windows -j $(JOBS) --target morvek

# Every test binary runs under Wine (the toolchain file makes Wine CMake's emulator, for test
# discovery and for ctest). One wineserver is kept up for the whole run: each program then
# starts in a fraction of a second instead of seconds. It is stopped at the end, and would
# leave by itself a minute after the last program anyway. Console programs need no display.
# One trivial program first lets Wine's own services finish starting before tests run in
# parallel (the first test of one run hung while they were still starting).
# Nothing is run a second time because it failed: a test that fails under Wine fails the run, as
# on Linux. Only Wine's own faults are told apart, by tests/windows/wine-run (the emulator the
# toolchain file names): a program Wine ends before it printed anything is started once more, and
# one whose result is printed but that Wine does not end is ended as passed; each is said. It also
# keeps the Wine services a program starts from holding ctest's pipe open past the program's end
# (seen: the first test of a run, passed in 16 ms, held until the one-minute limit).
# Then morvek.exe itself runs under Wine against the Linux fake Ollama on port 4568, in a network
# of its own (tests/windows/run-wine-e2e.sh); Wine opens sockets in the wineserver, so the one kept
# up for the tests is stopped first and the script starts its own in that network.
test-windows: windows-configure
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target fake-ollama
	@[ -f $(WINDOWS_DIR)/wineprefix/system.reg ] || $(WINE_ENV) wine wineboot -i 2>/dev/null
	@$(WINE_ENV) wineserver -p60; \
	  trap '$(WINE_ENV) wineserver -k 2>/dev/null' EXIT; trap 'exit 130' INT TERM; \
	  $(WINE_ENV) wine cmd /c exit; \
	  cmake --build build-windows -j $(JOBS) || exit 1; \
	  ctest --test-dir build-windows -j $(JOBS) --output-on-failure; unit=$$?; \
	  $(WINE_ENV) wineserver -k; $(WINE_ENV) wineserver -w; \
	  tests/windows/run-wine-e2e.sh $(WINDOWS_DIR)/morvek.exe \
	    $(CURDIR)/build/tools/fake-ollama/fake-ollama && [ $$unit -eq 0 ]
