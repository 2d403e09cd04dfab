# make run: set up, build and start Clipwright.
# make test: set up, build and run every test, then build the library and the tests again
# with AddressSanitizer and UndefinedBehaviorSanitizer in their own folder and run them there.
# make test-plain: only the first run (the developers' usual loop).
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
# ON in CI (.ci/run): a compiler warning fails the build.
CLIPWRIGHT_WERROR ?= OFF

.PHONY: run test test-plain test-asan build build-asan setup configure configure-asan bench clean

setup:
	@JOBS=$(JOBS) bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCLIPWRIGHT_WERROR=$(CLIPWRIGHT_WERROR) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/app/Clipwright $(ARGS)

test: test-plain test-asan

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# No benchmarks here; the sanitizer options and the tests left out of this run are set in
# tests/CMakeLists.txt.
configure-asan: setup
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLIPWRIGHT_SANITIZE=ON \
		-DCLIPWRIGHT_BENCH=OFF -DCLIPWRIGHT_WERROR=$(CLIPWRIGHT_WERROR) >/dev/null

build-asan: configure-asan
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
