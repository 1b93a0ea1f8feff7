# Developers' entry points; ./run installs what is missing, then calls these.
BUILD ?= build
JOBS ?= 2

.PHONY: all configure build test test-cpp test-octave test-packaging demo clean

all: build

configure:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test: the C++ suite, the packaging checks and the Octave suite, all
# registered with ctest, which prints the closing summary.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@octave-cli -f -H --eval "addpath('$(BUILD)/mex'); addpath('demo'); demo_gaussmex"

clean:
	rm -rf $(BUILD)
