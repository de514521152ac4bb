# Entry points; every target installs what it needs first.
BUILD ?= build
JOBS ?= 2
REGISTRY ?= examples/kestrow.reg

.PHONY: all bootstrap configure build test run sanitize tsan bench clean

all: build

bootstrap:
	@./scripts/bootstrap.sh

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@$(BUILD)/bin/kestrow_drv run --registry $(REGISTRY)

sanitize: bootstrap
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROW_SANITIZE=address
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

tsan: bootstrap
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROW_SANITIZE=thread
	@cmake --build build-tsan -j $(JOBS)
	@cd build-tsan && ctest --output-on-failure -j $(JOBS)

bench: build
	@set -e; for b in $(BUILD)/bin/bench_*; do echo "== $$b"; "$$b"; done

clean:
	rm -rf $(BUILD) build-asan build-tsan
