# Entry points; every target installs what it needs first.
BUILD ?= build
BUILD_I386 ?= build-i386
BUILD_MINGW ?= build-mingw
JOBS ?= 2
REGISTRY ?= examples/kestrow.reg
PREFIX ?= /usr/local

.PHONY: all bootstrap configure build build-i386 test test-i386 test-mingw ci demo demo-plugin run install sanitize tsan bench soak fuzz tidy thread-safety format format-check clean

all: build

bootstrap:
	@./scripts/bootstrap.sh

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The native tree, then the camera plug-in's 32-bit trees: Linux i386 (its
# tests natively or through qemu-i386, which it prints) and Windows i686 (its
# export tables checked; its Wine runs skipped, with the reason printed, where
# the kernel runs no 32-bit programs).
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-i386 test-mingw

# The i386 tests talk to the native tree's device_sim and rtsp_sim.
build-i386: build
	@cmake -S . -B $(BUILD_I386) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux.cmake -DKESTROW_DEVICE_SIM=$(abspath $(BUILD))/bin/device_sim \
	  -DKESTROW_RTSP_SIM=$(abspath $(BUILD))/bin/rtsp_sim
	@cmake --build $(BUILD_I386) -j $(JOBS)

test-i386: build-i386
	@cat $(BUILD_I386)/i386_runner.txt
	@cd $(BUILD_I386) && ctest --output-on-failure -j $(JOBS)

test-mingw: bootstrap
	@cmake -S . -B $(BUILD_MINGW) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
	@cmake --build $(BUILD_MINGW) -j $(JOBS)
	@cat $(BUILD_MINGW)/wine_runner.txt
	@cd $(BUILD_MINGW) && ctest --output-on-failure -j $(JOBS)

# What CI runs (.ci/run): every test, then every test again under ASan+UBSan,
# then clang's thread-safety check of the locks and the format check.
ci: test sanitize thread-safety format-check

# The main job: kernel_sim, the driver and device_sim on loopback, events
# flowing end to end; the run's files stay in $(BUILD)/demo-<date>-<time>/.
# DEMO_ARGS passes options (kestrow_demo --help), e.g. DEMO_ARGS=--quick.
demo: build
	@$(BUILD)/bin/kestrow_demo $(DEMO_ARGS)

# The camera plug-in at work: console_host (i386) drives Vistarel_Lib against
# device_sim and rtsp_sim; the sources, a snapshot, a 5-second recording and a
# screenshot of the live screen (Xvfb) stay in $(BUILD)/demo-plugin-<date>-<time>/.
demo-plugin: build-i386
	@./scripts/demo_plugin.sh $(BUILD) $(BUILD_I386) $(BUILD)/demo-plugin-$$(date +%Y%m%d-%H%M%S)

run: build
	@$(BUILD)/bin/kestrow_drv run --registry $(REGISTRY)

# The programs, the example registry, the systemd unit and the service
# account's sysusers.d entry under PREFIX; DESTDIR stages them elsewhere.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

sanitize: bootstrap
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROW_SANITIZE=address
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

tsan: bootstrap
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROW_SANITIZE=thread
	@cmake --build build-tsan -j $(JOBS)
	@cd build-tsan && ctest --output-on-failure -j $(JOBS)

# Runs every benchmark and writes docs/performance.md and docs/performance.png
# from their figures.
bench: build
	@./scripts/bootstrap.sh --bench
	@./scripts/performance_report.sh $(BUILD)

# The driver under a steady load for SOAK_SECONDS (default 300), its memory,
# descriptors and threads sampled into $(BUILD)/soak/soak.csv; fails on growth.
soak: build
	@./scripts/soak.sh $(BUILD)

# libFuzzer targets, each for FUZZ_SECONDS; the corpus grows in build-fuzz/corpus.
# A crash stops the run with its input in build-fuzz/crash-<target>-*.
FUZZ_SECONDS ?= 30
FUZZ_TARGETS = frame_fuzz registry_fuzz signal_xml_fuzz queue_file_fuzz text_fuzz part_walk_fuzz event_mapping_fuzz image_time_fuzz control_body_fuzz param_answer_fuzz device_json_fuzz
FUZZ_FLAGS = -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer

fuzz:
	@./scripts/bootstrap.sh --fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROW_FUZZ=ON \
	  -DCMAKE_C_FLAGS="$(FUZZ_FLAGS)" -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p build-fuzz/corpus/$$t; \
	  echo "== $$t ($(FUZZ_SECONDS) s)"; \
	  build-fuzz/bin/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=20 -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/crash-$$t- build-fuzz/corpus/$$t fuzz/seeds/$$t; \
	done

# Advisory clang-tidy (.clang-tidy) on TIDY_FILES, by default every source;
# findings are printed and never fail the target.
TIDY_FILES ?= $(shell git ls-files '*.cpp' | grep -v '^fuzz/')

tidy: configure
	@command -v clang-tidy >/dev/null || { echo "clang-tidy is not installed"; exit 0; }
	@clang-tidy -p $(BUILD) --quiet $(TIDY_FILES) || true

# Clang's thread-safety analysis (-Wthread-safety -Werror=thread-safety) over
# every production source of the native tree, from its compile commands: a
# parse of each file, no second build. Any finding fails the target.
thread-safety: configure
	@./scripts/thread_safety.py $(BUILD) $(JOBS)

# clang-format (.clang-format) over the tracked C++ files; format-check only
# reports what format would change, and fails then.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.hpp' '*.h' '*.c' '*.cc')

format:
	@clang-format -i $(FORMAT_FILES)

format-check:
	@clang-format --dry-run --Werror $(FORMAT_FILES)

clean:
	rm -rf $(BUILD) $(BUILD_I386) $(BUILD_MINGW) build-asan build-tsan
