# The two commands a newcomer needs: `make run` and `make test`.
JOBS   ?= $(shell nproc)
BUILD  ?= build
ASAN   ?= build-asan
TSAN   ?= build-tsan
CLANG  ?= build-clang
CMAKE_FLAGS ?=
# The builds made here (those of `make test`, and so CI's) treat warnings as
# errors; a cmake build of your own does not unless you ask for it.
STRICT = -DRAVIO_WERROR=ON
# A build folder configured before, or by hand, is made strict first.
strict = grep -q '^RAVIO_WERROR:BOOL=ON$$' $(1)/CMakeCache.txt || cmake -S . -B $(1) $(STRICT)
# New build folders use Ninja where it is installed (scripts/setup.sh installs
# it): it schedules the whole tree at once, where Make waits for each library
# before it compiles what links it. A folder keeps the generator it was made with.
GENERATOR ?= $(if $(shell command -v ninja 2>/dev/null),-G Ninja)

.PHONY: all setup build build-asan build-tsan build-clang run run-tool test test-plain test-asan test-tsan bench lint clean

all: build

setup:
	@./scripts/setup.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) $(STRICT) $(CMAKE_FLAGS)

build: setup $(BUILD)/CMakeCache.txt
	@$(call strict,$(BUILD))
	cmake --build $(BUILD) -j $(JOBS)

$(ASAN)/CMakeCache.txt:
	cmake -S . -B $(ASAN) $(GENERATOR) -DRAVIO_SANITIZE=ON -DRAVIO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug $(STRICT) $(CMAKE_FLAGS)

build-asan: setup $(ASAN)/CMakeCache.txt
	@$(call strict,$(ASAN))
	cmake --build $(ASAN) -j $(JOBS)

$(TSAN)/CMakeCache.txt:
	cmake -S . -B $(TSAN) $(GENERATOR) -DRAVIO_SANITIZE_THREAD=ON -DRAVIO_BUILD_BENCH=OFF $(STRICT) $(CMAKE_FLAGS)

build-tsan: setup $(TSAN)/CMakeCache.txt
	@$(call strict,$(TSAN))
	cmake --build $(TSAN) -j $(JOBS)

# Everything compiled with Clang as well (the suites are not run again), so a
# Clang break shows in CI. Debug: the warnings are the same, the build quicker.
$(CLANG)/CMakeCache.txt:
	cmake -S . -B $(CLANG) $(GENERATOR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	  $(STRICT) $(CMAKE_FLAGS)

build-clang: setup $(CLANG)/CMakeCache.txt
	@$(call strict,$(CLANG))
	cmake --build $(CLANG) -j $(JOBS)

run: build
	./$(BUILD)/firmware/ravio800-fw

# Quorvex on the sample Script/ tree, driving the virtual module on COM3.
run-tool: build
	./tool/sample/run-tool.sh $(BUILD)

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

test-asan: build-asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# The in-process suites and the socket end-to-end suite under ThreadSanitizer.
test-tsan: build-tsan
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

test: test-plain test-asan test-tsan build-clang

bench: build
	./bench/run.sh $(BUILD)

# clang-tidy (.clang-tidy) on the C++ files changed since this branch left
# LINT_BASE, with the plain build's compile database. Not part of `make test`.
LINT_BASE ?= main
lint: $(BUILD)/CMakeCache.txt
	./scripts/lint.sh $(BUILD) $(LINT_BASE) $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(CLANG)
