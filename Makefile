# Thin driver over CMake: two build trees, one cross-compiled for Windows
# (the DLL, the sending host, tests under Wine), one native (encoder tests and
# benchmark, the virtual display).
#   make          builds morquill.dll (build/win/bin/morquill.dll)
#   make test     installs what is missing, builds everything, runs every test
#   make demo     shows a picture travelling through the driver to the virtual display
BUILD   ?= build
JOBS    ?= $(shell nproc)
WIN     := $(BUILD)/win
NATIVE  := $(BUILD)/native
TOOLCHAIN := $(CURDIR)/cmake/toolchain-mingw-i686.cmake

.PHONY: all deps dll configure build test test-native test-win demo clean

all: dll

deps:
	@sh scripts/install-deps.sh

$(WIN)/CMakeCache.txt: | deps
	cmake -S . -B $(WIN) -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release

$(NATIVE)/CMakeCache.txt: | deps
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Release

dll: $(WIN)/CMakeCache.txt
	cmake --build $(WIN) --target morquill -j $(JOBS)
	@echo "built $(WIN)/bin/morquill.dll"

build: $(WIN)/CMakeCache.txt $(NATIVE)/CMakeCache.txt
	cmake --build $(NATIVE) -j $(JOBS)
	cmake --build $(WIN) -j $(JOBS)

test-native: build
	ctest --test-dir $(NATIVE) -j $(JOBS) --output-on-failure

test-win: build
	ctest --test-dir $(WIN) -j $(JOBS) --output-on-failure

test: test-native test-win

clean:
	rm -rf $(BUILD)
