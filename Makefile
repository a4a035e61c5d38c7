# make run   installs what is missing, builds, and runs the main job
# make test  installs what is missing, builds, and runs every test
# make asan  builds everything but the benchmarks, the window programs and the fuzz targets with
#            AddressSanitizer, UBSan and LeakSanitizer, and runs every C++ test under them
# make tsan  builds the runtime's, the engine's, the servers' and the api's live and send tests
#            with ThreadSanitizer and runs them
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# The build-cost figure of `make bench`: a clean build with ccache disabled, at the parallelism its
# reference was measured with.
FIGURE_BUILD ?= build-figure
FIGURE_JOBS ?= 4
# Extra ctest options, such as CI's `--repeat until-pass:2`.
CTEST_FLAGS ?=
# ccache keys paths relative to the checkout, so a clone in another folder reuses what an earlier
# build of the same sources compiled.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all bootstrap web build run test bench soak fuzz fuzz-build fuzz-run asan asan-build asan-test asan-parts-base asan-parts-test tsan tsan-build tsan-compile tsan-test plain-worker clean

all: build

bootstrap:
	@scripts/bootstrap

# The front end is built first: the desktop program embeds web/dist.
web: bootstrap
	@cd web && npm run build --silent >/dev/null

build: bootstrap web
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-example $(BUILD)/cli/tavrel

test: build
	@scripts/check-coroutines
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

# The soak runs apart from the other benchmarks: ten minutes by default, SOAK_MINUTES=60 for the full figure.
soak: build
	@$(BUILD)/bench/bench_soak --minutes $(or $(SOAK_MINUTES),10)

# Each benchmark's standard output is also kept in $(BUILD)/bench/roads.log, whose "road: " lines
# make the closing table of the speed roads (bench/roads).
bench: build
	@rm -f $(BUILD)/bench/roads.log
	@for b in $(BUILD)/bench/bench_*; do [ $$b = $(BUILD)/bench/bench_build ] || [ $$b = $(BUILD)/bench/bench_soak ] || { echo "== $$b"; $$b | tee -a $(BUILD)/bench/roads.log; }; done
	@echo "== $(BUILD)/bench/bench_build (a clean build into $(FIGURE_BUILD), ccache disabled, -j$(FIGURE_JOBS))"
	@rm -rf $(FIGURE_BUILD)
	@cmake -S . -B $(FIGURE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTAVREL_FRONTEND_DIR=$(CURDIR)/app/page >/dev/null
	@CCACHE_DISABLE=1 cmake --build $(FIGURE_BUILD) -j $(FIGURE_JOBS) >/dev/null
	@$(BUILD)/bench/bench_build $(FIGURE_BUILD)/.ninja_log
	@bench/roads $(BUILD)/bench/roads.log

# The fuzz build compiles each file alone: clang 14 fails on some unity batches ("Cannot represent a
# difference across sections").
fuzz: fuzz-build
	@$(MAKE) --no-print-directory fuzz-run

fuzz-build: bootstrap
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTAVREL_FUZZ=ON -DTAVREL_ONLY_CORE=ON -DTAVREL_TESTS=OFF -DTAVREL_BENCH=OFF -DTAVREL_UNITY=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Each target runs on one core, one after the other.
fuzz-run:
	@for f in $(FUZZ_BUILD)/fuzz/fuzz_*; do \
	  name=$$(basename $$f); corpus=$(FUZZ_BUILD)/corpus/$$name; mkdir -p $$corpus; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 $$corpus fuzz/corpus/$$name || exit 1; \
	done

# The sanitizer builds (g++ 12, -O1) leave out the benchmarks, the fuzz targets (make fuzz runs
# them under AddressSanitizer) and the window programs, whose tests drive WebKitGTK; the front
# end's tests are not C++ and stay with make test. An instrumented program takes the linker two to
# three times a plain one's memory: two links at a time.
SANITIZE_CONFIG = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_BENCH=OFF -DTAVREL_DESKTOP=OFF -DTAVREL_LINK_JOBS=2 -DTAVREL_COMPILE_JOBS=8
# Any report ends the test that met it: leaks included, at the program's exit.
ASAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0 \
           UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 LSAN_OPTIONS=report_objects=1
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/cmake/tsan.supp
# The script worker runs from the plain build ($(BUILD)): it puts its own budgeted malloc in place of
# the C library's and runs under a seccomp filter that refuses open(), and neither the sanitizers'
# allocators nor their reports (which read /proc/self/maps) live with that. It embeds SpiderMonkey.
# The jq helper too: it caps its own address space, which leaves a sanitizer's shadow memory no room.
SANITIZE_WORKER = $(CURDIR)/$(BUILD)/script/tavrel-script-worker
SANITIZE_HELPERS = TAVREL_SCRIPT_WORKER=$(SANITIZE_WORKER) TAVREL_JQ_HELPER=$(CURDIR)/$(BUILD)/formats/tavrel-jq
plain-worker:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target tavrel-script-worker tavrel-jq
# The thread build makes only the programs of the threaded parts (and so leaves out the check of the
# committed wire types, which runs a generator it does not make).
TSAN_TARGETS = tavrel_core_tests tavrel_engine_tests tavrel_servers_tests tavrel_api_live_tests tavrel_api_send_tests

asan: asan-build
	@$(MAKE) --no-print-directory asan-test

asan-build: bootstrap
	@cmake -S . -B $(ASAN_BUILD) $(SANITIZE_CONFIG) -DTAVREL_SANITIZE=address >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

# The address build in parts (scripts/asan-in-parts), for a machine without room for the whole of
# it: the libraries and the programs that are no test program, then the test programs a few at a
# time, each part's tests run and its programs removed before the next is made.
asan-parts-base: bootstrap
	@cmake -S . -B $(ASAN_BUILD) $(SANITIZE_CONFIG) -DTAVREL_SANITIZE=address >/dev/null
	@ASAN_BUILD=$(ASAN_BUILD) JOBS=$(JOBS) scripts/asan-in-parts base
asan-parts-test: plain-worker
	@$(ASAN_ENV) $(SANITIZE_HELPERS) ASAN_BUILD=$(ASAN_BUILD) JOBS=$(JOBS) SANITIZE_TIMEOUT=$(SANITIZE_TIMEOUT) \
	  CTEST_FLAGS="$(CTEST_FLAGS)" scripts/asan-in-parts test

# A test that hangs ends at five minutes instead of holding the run (the slowest take under 90 s
# there).
SANITIZE_TIMEOUT ?= 300
asan-test: plain-worker
	@cd $(ASAN_BUILD) && $(ASAN_ENV) $(SANITIZE_HELPERS) ctest --output-on-failure -j $(JOBS) --timeout $(SANITIZE_TIMEOUT) $(CTEST_FLAGS)

tsan: tsan-build
	@$(MAKE) --no-print-directory tsan-test

tsan-build: bootstrap
	@$(MAKE) --no-print-directory tsan-compile
# The thread build without the installs, for CI (which has run them for `make test`).
tsan-compile:
	@cmake -S . -B $(TSAN_BUILD) $(SANITIZE_CONFIG) -DTAVREL_SANITIZE=thread >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)

tsan-test: plain-worker
	@cd $(TSAN_BUILD) && $(TSAN_ENV) $(SANITIZE_HELPERS) ctest --output-on-failure -j $(JOBS) --timeout $(SANITIZE_TIMEOUT) -L '^(core|engine|servers|api)$$' -E '_NOT_BUILT$$|^api_wire_types_fresh$$' $(CTEST_FLAGS)

# clang-format and clang-tidy (through $(BUILD)/compile_commands.json), eslint and prettier in
# web/, and the coroutine check; see scripts/lint.
.PHONY: lint
lint: build
	@BUILD=$(BUILD) JOBS=$(JOBS) scripts/lint

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(FIGURE_BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
