# The user's entry point over CMake.  `make demo`, `make test`, `make install PREFIX=...`.
BUILD      ?= build
BUILD_TYPE ?= Release
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE      ?= cmake
FUZZ_SECONDS ?= 60

.PHONY: all build configure test demo install bench fuzz exhaustive sanitize tsan clean

all: build

# The build dependencies first (tools/build_deps.sh): installed when run as root, else named.
configure:
	@sh tools/build_deps.sh
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@$(CMAKE) --build $(BUILD) -j $(JOBS)

# Builds and runs every test.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Runs the three tools on the bundled example and says where the outputs are.
demo: build
	@sh tools/demo.sh $(BUILD)

install: build
	$(CMAKE) --install $(BUILD) --prefix $(PREFIX)

# The Snakemake workflow on samples made from the bundled example, with the tools installed in a
# scratch prefix: its outputs compared with direct runs, bad samples failing at their own steps,
# the comparison figures, the report in headless Chromium, and the Slurm profile as root (needs
# snakemake, zstd, python3-matplotlib, python3-cooler, chromium; slurmctld, slurmd, munge).
.PHONY: workflow-test
workflow-test: build
	@sh workflow/test.sh $(BUILD)

# Full benchmark suite: generated inputs, median wall time, MB/s, peak memory, the yardsticks.
bench: build
	@sh bench/run.sh $(BUILD)

# Every fuzz target for FUZZ_SECONDS seconds each (clang, libFuzzer, ASan and UBSan).
fuzz:
	@sh fuzz/run.sh $(FUZZ_SECONDS)

# The writer against the C library over all 2^32 binary32 bit patterns, on every core.
exhaustive:
	@$(CMAKE) -S . -B $(BUILD)-exhaustive -DCMAKE_BUILD_TYPE=Release -DBEADTOOLS_EXHAUSTIVE=ON \
	  -DBEADTOOLS_TESTS=OFF -DBEADTOOLS_BENCH=OFF >/dev/null
	@$(CMAKE) --build $(BUILD)-exhaustive -j $(JOBS) --target exhaustive_writer
	$(BUILD)-exhaustive/bin/exhaustive_writer

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	@$(CMAKE) -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBEADTOOLS_SANITIZE=ON \
	  -DBEADTOOLS_BENCH=OFF >/dev/null
	@$(CMAKE) --build $(BUILD)-sanitize -j $(JOBS)
	cd $(BUILD)-sanitize && ctest --output-on-failure -j $(JOBS)

# The tests of every threaded path under ThreadSanitizer, picked by name: the threaded tests
# (blocks, decoders), and the contact tools' end-to-end tests with every list read in blocks (the
# tests named *_in_blocks).
TSAN_TESTS ?= BlocksTest|CoolerToolsTest|CoolerPixelsTest|ChunkInflateThreadsTest|ParallelSourceTest|ParallelGzipTest|ListReadPlanTest|ThreadedSourceTest|InputSourceTest|DecodingToolsTest|_in_blocks
tsan:
	@$(CMAKE) -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBEADTOOLS_TSAN=ON \
	  -DBEADTOOLS_BENCH=OFF >/dev/null
	@$(CMAKE) --build $(BUILD)-tsan -j $(JOBS)
	cd $(BUILD)-tsan && TSAN_OPTIONS=halt_on_error=1:exitcode=86 \
	  ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-tsan $(BUILD)-exhaustive $(BUILD)-fuzz
