# Developers' entry points; ./run installs what is missing, then calls these.
BUILD ?= build
JOBS ?= 2
MAKEFLAGS += --no-print-directory

.PHONY: all configure build test test-i686 demo dist bench clean

all: build

configure:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test: the C++ suite, the packaging checks and the Octave suite, all
# registered with ctest, which prints the closing summary.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-i686

# The suite again as 32-bit x86 code with SSE2 doubles, the arithmetic of the
# Windows modules, run under qemu's user-mode emulation.
test-i686:
	@if command -v i686-linux-gnu-g++ >/dev/null && command -v qemu-i386 >/dev/null; then \
	  cmake -S . -B $(BUILD)-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake \
	        -DCMAKE_BUILD_TYPE=Release >/dev/null && \
	  cmake --build $(BUILD)-i686 -j $(JOBS) && \
	  cd $(BUILD)-i686 && ctest --output-on-failure -j $(JOBS); \
	else \
	  echo "test-i686: skipped: needs i686-linux-gnu-g++ and qemu-i386"; \
	fi

# The registration and transform demo; pictures go to $(BUILD)/demo.
demo: build
	@octave-cli -f -H --no-window-system --eval "addpath('$(BUILD)/mex'); addpath('demo'); demo_gaussmex('$(BUILD)/demo')"

# The Octave package gaussmex-<version>.tar.gz, for pkg install.
dist: configure
	@cmake --build $(BUILD) --target dist

# The speed table: each module against its literal loop and the exp floor,
# then tolmpost against plain vectorised Octave code when Octave is here.
bench: build
	@$(BUILD)/bench/gaussmex_bench
	@if command -v octave-cli >/dev/null; then echo; octave-cli -f -H --no-window-system \
	  --eval "addpath('$(BUILD)/mex'); addpath('bench'); bench_octave"; fi

clean:
	rm -rf $(BUILD) $(BUILD)-i686
