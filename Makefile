# Front door of the project: `make demo` runs the main job, `make test` builds and passes the tests.
# Both install missing Debian packages first (scripts/install-deps.sh) and are quiet when they are there.

JOBS ?= $(shell nproc)
DEMO_ARGS ?=

.PHONY: all build demo test test-asan cross fuzz bench deps clean

all: build

deps:
	@sh scripts/install-deps.sh

build/build.ninja: | deps
	@cmake --preset sim >/dev/null

build: build/build.ninja
	@cmake --build build -j $(JOBS)

demo: build
	@./build/bin/marlock demo $(DEMO_ARGS)

test: build
	@ctest --test-dir build --output-on-failure -j $(JOBS)

test-asan: deps
	@cmake --preset sim-asan >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@ctest --test-dir build-asan --output-on-failure -j $(JOBS)

cross: deps
	@cmake --preset cortex-m33 >/dev/null
	@cmake --build build-m33 -j $(JOBS)

fuzz: deps
	@cmake --preset sim-fuzz >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

bench: build
	@for b in build/bench/*; do echo "== $$b"; $$b; done

clean:
	rm -rf build build-asan build-m33 build-fuzz
