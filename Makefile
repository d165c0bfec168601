# Two commands do all the set-up on a fresh machine:
#   make run    builds corrsum and starts it (ARGS="file.dat" passes arguments)
#   make test   installs the test tools, builds everything and runs every test
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE ?= cmake

.PHONY: all build run test test-deps sanitize bench fuzz format clean

all: build

build:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/corrsum $(ARGS)

test-deps:
	bash tools/install-test-deps.sh

test: test-deps build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The whole suite once more with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: test-deps
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCORRSUM_SANITIZE=ON
	$(CMAKE) --build build-asan -j$(JOBS)
	ctest --test-dir build-asan --output-on-failure -j$(JOBS)

bench:
	bash bench/run_bench.sh

fuzz:
	bash fuzz/run_fuzzers.sh $(FUZZ_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) build-asan
