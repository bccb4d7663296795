# Thin driver over CMake: two build trees, one cross-compiled for Windows
# (the DLL, the sending host, tests under Wine), one native (encoder tests and
# benchmark, the virtual display, the end-to-end tests of the Windows programs).
#   make          builds morquill.dll (build/win/bin/morquill.dll)
#   make test     installs what is missing, builds everything, runs every test
#   make demo     shows a picture travelling through the driver to the virtual display
#   make dist     the release bundle, build/dist/morquill-VERSION-windows-x86.zip
#   make fuzz     runs each fuzzer for FUZZ_SECONDS and merges what it found into tests/fuzz/corpus
#   make firmware builds the display board's firmware (build/avr/morquill-display.elf and .hex);
#                 installs only the AVR toolchain
#   make flash PORT=/dev/ttyUSB0 [FLASH_BAUD=57600]   writes it to the board with avrdude;
#                 installs only the AVR toolchain and avrdude
BUILD   ?= build
JOBS    ?= $(shell nproc)
WIN     := $(BUILD)/win
NATIVE  := $(BUILD)/native
CHECK   := $(BUILD)/check
AVR     := $(BUILD)/avr
FIRMWARE := $(CURDIR)/$(AVR)/morquill-display.elf
# The firmware's folder as its Makefile (run in firmware/) names it: relative,
# since make cannot take a path with a space in a rule, and the checkout's may have one.
FIRMWARE_OUT := $(if $(filter /%,$(AVR)),$(AVR),../$(AVR))
FUZZ_SECONDS ?= 600
FUZZERS := screen_reader send_picture send_picture_gif
TOOLCHAIN := $(CURDIR)/cmake/toolchain-mingw-i686.cmake

.PHONY: all deps deps-firmware deps-flash configure-win configure-native configure-check dll firmware flash build test test-native test-win test-check fuzz demo clean

all: dll

deps:
	@sh scripts/install-deps.sh

# The firmware needs only the AVR toolchain, flashing also avrdude: neither
# waits for Wine, the cross compiler or the test libraries.
deps-firmware:
	@sh scripts/install-deps.sh firmware

deps-flash:
	@sh scripts/install-deps.sh flash

# Configuring again is cheap and keeps the trees' settings in step with this file.
configure-win: deps
	cmake -S . -B $(WIN) -DCMAKE_TOOLCHAIN_FILE='$(TOOLCHAIN)' -DCMAKE_BUILD_TYPE=Release

# The native tree's end-to-end tests run the Windows tree's programs under Wine.
configure-native: deps
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Release -DMORQUILL_FIRMWARE='$(FIRMWARE)' \
	  -DMORQUILL_WIN_BIN='$(CURDIR)/$(WIN)/bin'

# Native tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and a bounded run of each fuzzer; clang, for libFuzzer.
configure-check: deps
	cmake -S . -B $(CHECK) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=Debug -DMORQUILL_SANITIZE=ON -DMORQUILL_FUZZ=ON -DMORQUILL_FIRMWARE='$(FIRMWARE)'

dll: configure-win
	cmake --build $(WIN) --target morquill -j $(JOBS)
	@echo "built $(WIN)/bin/morquill.dll"

# The display board's firmware: avr-gcc through firmware/Makefile. The
# deliberately faulty programs the board tests run are the test build's
# (tests/board), not this target's.
firmware: deps-firmware
	$(MAKE) -C firmware OUT=$(FIRMWARE_OUT) all

flash: deps-flash
	$(MAKE) -C firmware OUT=$(FIRMWARE_OUT) flash PORT='$(PORT)'

# Both trees before either's tests: the native end-to-end tests need the Windows
# programs. The firmware before both: the native tree's board tests run it.
build: firmware configure-native configure-win
	cmake --build $(WIN) -j $(JOBS)
	cmake --build $(NATIVE) -j $(JOBS)

test-native: build
	ctest --test-dir $(NATIVE) -j $(JOBS) --output-on-failure
	@sh scripts/figures.sh $(NATIVE)

test-win: build
	ctest --test-dir $(WIN) -j $(JOBS) --output-on-failure
	@sh scripts/figures.sh $(WIN)

test-check: firmware configure-check
	cmake --build $(CHECK) -j $(JOBS)
	ctest --test-dir $(CHECK) -j $(JOBS) --output-on-failure
	@sh scripts/figures.sh $(CHECK)

test: test-native test-win test-check

fuzz: configure-check
	cmake --build $(CHECK) -j $(JOBS)
	set -e; for f in $(FUZZERS); do \
	  $(CHECK)/bin/$$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    $(CHECK)/fuzz-corpus/$$f tests/fuzz/corpus/$$f; \
	  $(CHECK)/bin/$$f -merge=1 tests/fuzz/corpus/$$f $(CHECK)/fuzz-corpus/$$f; \
	done

clean:
	rm -rf $(BUILD)

# The release bundle: the shipped binaries of the Windows tree and the firmware,
# packed by release/bundle.py. The version is the build's (cmake/build_version.sh):
# cmake/version.cmake's number at its version commit, NUMBER-dev+gHASH after it.
.PHONY: dist
dist: configure-win
	$(MAKE) -C firmware OUT=$(FIRMWARE_OUT) all
	cmake --build $(WIN) --target morquill-shipped -j $(JOBS)
	version=$$(sh cmake/build_version.sh .) && \
	  python3 release/bundle.py --version "$$version" --win $(WIN) --avr $(AVR) --out $(BUILD)/dist

demo: build
	sh scripts/demo.sh $(BUILD)
