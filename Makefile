# Two commands do all the set-up on a fresh machine:
#   make run    builds corrsum and starts it (ARGS="file.dat" passes arguments)
#   make test   installs the test tools, builds everything and runs every test
#   (both install the libraries the build needs when they are missing)
#   make install PREFIX=P   builds and installs into P (default /usr/local)
#   make package            builds the Debian package (.deb) in the build folder
# build, run, install and package configure without the tests (no GoogleTest
# needed); test configures the same build folder with them again, so that
# ctest never runs test programs of an earlier configuration.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE ?= cmake
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all build build-deps run test test-deps sanitize bench fuzz format clean install \
        package wheel cross-aarch64

all: build

# The libraries the programs build with, from the Debian packages if missing.
build-deps:
	bash tools/install-test-deps.sh --build

build: build-deps
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	$(CMAKE) --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/corrsum $(ARGS)

test-deps:
	bash tools/install-test-deps.sh

test: test-deps
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON $(CMAKE_FLAGS)
	$(CMAKE) --build $(BUILD) -j$(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The whole suite once more with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: test-deps
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCORRSUM_SANITIZE=ON
	$(CMAKE) --build build-asan -j$(JOBS)
	ctest --test-dir build-asan --output-on-failure -j$(JOBS)

# DESTDIR=D installs under D/PREFIX (for packagers).
install: build
	$(CMAKE) --install $(BUILD) --prefix $(PREFIX)

package: build
	$(CMAKE) --build $(BUILD) --target package

# The Python module as a wheel in $(WHEEL_DIR), to pip install on another
# machine with the same Python and Debian's libfmt (the project's libraries
# are linked in statically). Debian's packages only: no index.
WHEEL_DIR ?= $(BUILD)/wheel
wheel: build-deps
	env -u PIP_FIND_LINKS CORRSUM_PYTHON_BUILD=$(abspath $(BUILD))/python-wheel \
	  /usr/bin/python3 -m pip wheel --no-build-isolation --no-index --no-deps \
	  --quiet -w $(WHEEL_DIR) ./python

bench:
	bash bench/run_bench.sh

fuzz:
	bash fuzz/run_fuzzers.sh $(FUZZ_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) build-asan build-soft build-aarch64

# A cross build for 64-bit ARM (Debian's g++-aarch64-linux-gnu) into
# build-aarch64/, then its programs under qemu-aarch64 against the native
# build: the example session and a sample of the differential cases.
cross-aarch64: build
	$(CMAKE) -S . -B build-aarch64 -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
	$(CMAKE) --build build-aarch64 -j$(JOBS) --target corrsum corrsum-d2 corrsum-count
	bash tests/cross/run_aarch64.sh $(BUILD) build-aarch64
