# Developers' entry points; ./run installs what is missing, then calls these.
BUILD ?= build
JOBS ?= 2
# The sanitizer build (clang, ASan + UBSan) and its fuzz targets.
SANITIZE_BUILD ?= $(BUILD)-asan
FUZZ_SECONDS ?= 60
MODULES = tolmpost tolmtrim tolmpair velmark velquery
# Set by ./run, which installs every tool first: there a suite that cannot
# run is a failure; run by hand it is skipped with a message. The ctest
# entries that need an optional tool read it from the environment.
REQUIRE_ALL_SUITES ?=
export REQUIRE_ALL_SUITES
MAKEFLAGS += --no-print-directory

# $(call missing,<suite>,<what it needs>): says so, and fails when every
# suite is required.
missing = echo "$(1): $(if $(REQUIRE_ALL_SUITES),FAILED,skipped): needs $(2)"; test -z "$(REQUIRE_ALL_SUITES)"

.PHONY: all configure build test test-i686 test-exp-long sanitize-build test-sanitize fuzz demo dist \
        bench bench-exp test-debian clean

all: build

configure:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test: the C++ suite, the packaging checks and the Octave suite, all
# registered with ctest, which prints the closing summary; then the 32-bit
# run and the sanitizer run.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-i686
	@$(MAKE) --no-print-directory test-sanitize

# The suite again as 32-bit x86 code with SSE2 doubles, the arithmetic of the
# Windows modules, run under qemu's user-mode emulation.
test-i686:
	@if command -v i686-linux-gnu-g++ >/dev/null && command -v qemu-i386 >/dev/null; then \
	  cmake -S . -B $(BUILD)-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake \
	        -DCMAKE_BUILD_TYPE=Release >/dev/null && \
	  cmake --build $(BUILD)-i686 -j $(JOBS) && \
	  cd $(BUILD)-i686 && ctest --output-on-failure -j $(JOBS); \
	else \
	  $(call missing,test-i686,i686-linux-gnu-g++ and qemu-i386); \
	fi

# The exp replica against the platform's exp on about 10^10 arguments
# (GAUSSMEX_EXP_TEST_SCALE=1000: the families of make test's cases, 1000
# times as many), with this process's build of exp, then with the
# platform's unfused build.
test-exp-long: build
	@cd $(BUILD)/tests && GAUSSMEX_EXP_TEST_SCALE=1000 ./module_tests --gtest_filter='ExpReplica.*'
	@cd $(BUILD)/tests && GAUSSMEX_EXP_TEST_SCALE=1000 GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-AVX \
	  GAUSSMEX_TEST_EXP_FAMILY=unfused ./module_tests --gtest_filter='ExpReplica.*'

# The sanitizer build: the C++ suite and a fuzz target per module.
sanitize-build:
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_CXX_COMPILER=clang++ \
	       -DGAUSSMEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target module_tests \
	       $(addprefix fuzz_,$(MODULES))

# The C++ suite under AddressSanitizer and UndefinedBehaviorSanitizer, every
# input of the fuzz corpus (fuzz/corpus), and a short fuzzing run of each
# module (GAUSSMEX_FUZZ_SECONDS, 20 s by default).
test-sanitize:
	@if command -v clang++ >/dev/null; then \
	  $(MAKE) --no-print-directory sanitize-build && \
	  cd $(SANITIZE_BUILD) && ctest -L sanitize --output-on-failure -j $(JOBS); \
	else \
	  $(call missing,test-sanitize,clang++ and its runtime libclang-rt-<version>-dev); \
	fi

# Fuzzes each module for FUZZ_SECONDS seconds, one after the other, from the
# checked-in corpus; new inputs and any crashing one go to
# $(SANITIZE_BUILD)/fuzz/found/<module>, the run's output beside them.
fuzz: sanitize-build
	@for m in $(MODULES); do \
	  found=$(SANITIZE_BUILD)/fuzz/found/$$m; mkdir -p $$found; \
	  echo "fuzz: $$m for $(FUZZ_SECONDS) s (log: $$found.log)"; \
	  $(SANITIZE_BUILD)/fuzz/fuzz_$$m -max_total_time=$(FUZZ_SECONDS) \
	    -timeout=10 -max_len=4096 -print_final_stats=1 \
	    -artifact_prefix=$$found/ $$found fuzz/corpus/$$m >$$found.log 2>&1 \
	    || { tail -n 40 $$found.log; exit 1; }; \
	  grep -E 'DONE|number_of_executed_units' $$found.log; \
	done

# The registration and transform demo on the Octave modules alone, which
# are all it builds; pictures go to $(BUILD)/demo.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(addsuffix _mex,$(MODULES)) help_files
	@octave-cli -f -H --no-window-system --eval "addpath('$(BUILD)/mex'); demo_gaussmex('$(BUILD)/demo')"

# The Octave package gaussmex-<version>.tar.gz, for pkg install.
dist: configure
	@cmake --build $(BUILD) --target dist

# The speed table: each module against its literal loop and the exp floor,
# then tolmpost against plain vectorised Octave code when Octave is here.
bench: build
	@$(BUILD)/bench/gaussmex_bench
	@if command -v octave-cli >/dev/null; then echo; octave-cli -f -H --no-window-system \
	  --eval "addpath('$(BUILD)/mex'); addpath('bench'); bench_octave"; fi

# ./run test and ./run demo on a fresh minimal Debian RELEASE (bookworm,
# trixie, ...) in a chroot made with debootstrap, on a clean copy of the
# committed HEAD; as root, about twenty minutes; chroots and the log go to
# CHROOTS (tests/debian_chroot.sh).
CHROOTS ?= /var/tmp/gaussmex-chroots
test-debian:
	@test -n "$(RELEASE)" || { echo "test-debian: name the release: make test-debian RELEASE=trixie" >&2; exit 2; }
	@tests/debian_chroot.sh $(RELEASE) $(CHROOTS)

# ns per result of the platform's exp and of each replica of it, with this
# process's build of exp, then with the platform's unfused build.
bench-exp: build
	@$(BUILD)/bench/gaussmex_exp_bench
	@GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-AVX $(BUILD)/bench/gaussmex_exp_bench

clean:
	rm -rf $(BUILD) $(BUILD)-i686 $(SANITIZE_BUILD)
