# Thin wrapper around CMake. `make run` and `make test` install what is
# missing on Debian (as root), configure, build and then run.

BUILD        := build
BUILD_SAN    := build-sanitize
BUILD_FUZZ   := build-fuzz
BUILD_THREAD := build-tsan
JOBS         := $(shell nproc 2>/dev/null || echo 2)
BUILD_DEBS   := cmake g++ make pkg-config libsdl2-dev libsdl2-image-dev libpng-dev libjpeg-dev libgtest-dev libbenchmark-dev libhwy-dev libtinygltf-dev libassimp-dev
# dpkg-dev's dpkg-shlibdeps works out the package's dependencies; file
# checks what the programs write.
PACKAGE_DEBS := dpkg-dev file
TEST_DEBS    := xvfb xdotool imagemagick desktop-file-utils mandoc groff-base bash-completion $(PACKAGE_DEBS)
FUZZ_DEBS    := cmake make clang libclang-rt-14-dev libhwy-dev libsdl2-dev libsdl2-image-dev libpng-dev libjpeg-dev libtinygltf-dev libassimp-dev
FUZZ_TARGETS := obj ppm pipeline picture mtl texture image stl ply library
BENCH_DEBS   := python3 libegl-dev libopengl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri

.PHONY: all deps test-deps fuzz-deps bench-deps package-deps configure build run open install package test test-sanitize test-thread test-fuzz fuzz-build fuzz bench clean

PREFIX       ?= /usr/local
DESTDIR      ?=
PROGRAMS     := softview softview-open softview-thumbnail

all: build

define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:" $$missing; \
	    DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	  else \
	    echo "Missing packages. Install them with:"; \
	    echo "  sudo apt-get install -y" $$missing; \
	    exit 1; \
	  fi; \
	fi
endef

deps:
	$(call install_missing,$(BUILD_DEBS))

test-deps: deps
	$(call install_missing,$(TEST_DEBS))

fuzz-deps:
	$(call install_missing,$(FUZZ_DEBS))

bench-deps: deps
	$(call install_missing,$(BENCH_DEBS))

package-deps: deps
	$(call install_missing,$(PACKAGE_DEBS))

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the viewer and what it needs, quietly: the compiler's errors and
# warnings still show (they go to standard error), the progress lines do
# not. The viewer finds its five data files by relative path, in assets/.
run: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target softview >/dev/null
	@cd assets && ../$(BUILD)/softview

# softview-open alone, quietly, on the model named: make open MODEL=path/to/model.obj
open: deps
	@test -n "$(MODEL)" || { echo "usage: make open MODEL=path/to/model.obj"; exit 2; }
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target softview-open >/dev/null
	@$(BUILD)/softview-open "$(MODEL)"

# The three programs and their files under PREFIX (/usr/local by default),
# below DESTDIR when it is set.
install: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

# build/softview_VERSION_ARCH.deb, installed under /usr, its dependencies
# worked out by dpkg-shlibdeps.
package: package-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)
	cd $(BUILD) && cpack -G DEB

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer first,
# then the optimised build, so the run ends with the Release summary.
test-sanitize: test-deps
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DSOFTVIEW_SANITIZE=ON -DSOFTVIEW_BUILD_BENCH=OFF
	cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && SOFTVIEW_REQUIRE_X=1 ctest --output-on-failure -j $(JOBS)

# The tests that run threads (the OBJ reader's ranges, the textures decoded
# at once) under ThreadSanitizer, alone: only they and what they link are built.
test-thread: test-deps
	cmake -S . -B $(BUILD_THREAD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOFTVIEW_THREAD_SANITIZE=ON -DSOFTVIEW_BUILD_BENCH=OFF
	cmake --build $(BUILD_THREAD) -j $(JOBS) --target thread_tests
	TSAN_OPTIONS=halt_on_error=1 $(BUILD_THREAD)/tests/thread_tests

# The fuzz targets: clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build folder of their own.
fuzz-build: fuzz-deps
	cmake -S . -B $(BUILD_FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOFTVIEW_FUZZ=ON
	cmake --build $(BUILD_FUZZ) -j $(JOBS)

# A short run of every target (each about 20 s, two at a time), so the
# suite keeps them building and finding nothing.
test-fuzz: fuzz-build
	cd $(BUILD_FUZZ) && ctest --output-on-failure -j $(JOBS)

# A longer run of each target in turn, FUZZ_SECONDS each. The corpus grows
# in build-fuzz/corpus/; a crash stops the run and leaves its input in
# build-fuzz/artifacts/.
FUZZ_SECONDS ?= 60
fuzz: fuzz-build
	@for target in $(FUZZ_TARGETS); do \
	  echo "== fuzz-$$target, $(FUZZ_SECONDS) s"; \
	  fuzz/run.sh $(BUILD_FUZZ) $$target $(FUZZ_SECONDS) || exit 1; \
	done

test: test-deps build test-sanitize test-thread test-fuzz
	cd $(BUILD) && SOFTVIEW_REQUIRE_X=1 ctest --output-on-failure -j $(JOBS)

# Everything, a couple of minutes; the big OBJ and PPM inputs are written to a
# temporary directory on first use. A quicker run of the frame costs alone:
#   make bench BENCH_ARGS=--benchmark_filter=frame/
# bench/compare_llvmpipe.sh sets the frame costs beside Mesa's llvmpipe.
BENCH_ARGS ?=
bench: bench-deps build
	$(BUILD)/softview-bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ) $(BUILD_THREAD)
