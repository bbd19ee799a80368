# The two set-up commands (see README.md):
#   make run    install what is missing, build, and start vornserver on port 9001
#   make test   install what is missing, build, and run every test
# BUILD picks the build folder; SANITIZE=address,undefined (or thread) builds
# with sanitizers; TARGETS and CTEST_ARGS narrow a check to some test programs;
# BENCH=OFF leaves the benchmarks out; UNITY_BATCH=8 compiles the libraries
# as unity builds of eight sources (as CI does). `make format` formats the
# C++ code.

BUILD    ?= build
SANITIZE ?=
JOBS     ?= $(shell nproc)
TARGETS  ?=
BENCH    ?= ON
CTEST_ARGS ?=
UNITY_BATCH ?= 1
# A sanitizer build compiles with clang, which builds the instrumented code
# in about 70% of g++'s time (CI makes two such builds from scratch) and
# runs its tests as fast; the release build, which the benchmarks time,
# stays with g++.
SANITIZE_CC  ?= clang
SANITIZE_CXX ?= clang++
CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE=$(SANITIZE) -DVORN_BUILD_BENCH=$(BENCH) \
              -DVORN_UNITY_BATCH=$(UNITY_BATCH) \
              $(if $(SANITIZE),-DCMAKE_C_COMPILER=$(SANITIZE_CC) -DCMAKE_CXX_COMPILER=$(SANITIZE_CXX))

.PHONY: deps configure build test check run clean format

deps:
	scripts/install-deps.sh

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS) $(if $(TARGETS),--target $(TARGETS))

# Runs the tests of an existing configuration without the install step.
check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

test: deps
	$(MAKE) check

# Builds only the two programs, so a first run does not wait for the tests.
run: deps
	$(MAKE) build TARGETS="vornserver tmworker"
	scripts/run-server.sh $(BUILD)

# Formats every C++ file of the tree by .clang-format.
format:
	git ls-files '*.cc' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-*
