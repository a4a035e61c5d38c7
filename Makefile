# make run   installs what is missing, builds, and runs the main job
# make test  installs what is missing, builds, and runs every test
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# The build-cost figure of `make bench`: a clean build with ccache disabled, at the parallelism its
# reference was measured with.
FIGURE_BUILD ?= build-figure
FIGURE_JOBS ?= 4

.PHONY: all bootstrap web build run test bench fuzz clean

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
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ $$b = $(BUILD)/bench/bench_build ] || { echo "== $$b"; $$b; }; done
	@echo "== $(BUILD)/bench/bench_build (a clean build into $(FIGURE_BUILD), ccache disabled, -j$(FIGURE_JOBS))"
	@rm -rf $(FIGURE_BUILD)
	@cmake -S . -B $(FIGURE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTAVREL_FRONTEND_DIR=$(CURDIR)/app/page >/dev/null
	@CCACHE_DISABLE=1 cmake --build $(FIGURE_BUILD) -j $(FIGURE_JOBS) >/dev/null
	@$(BUILD)/bench/bench_build $(FIGURE_BUILD)/.ninja_log

# The fuzz build compiles each file alone: clang 14 fails on some unity batches ("Cannot represent a
# difference across sections").
fuzz: bootstrap
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTAVREL_FUZZ=ON -DTAVREL_ONLY_CORE=ON -DTAVREL_TESTS=OFF -DTAVREL_BENCH=OFF -DTAVREL_UNITY=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@for f in $(FUZZ_BUILD)/fuzz/fuzz_*; do \
	  name=$$(basename $$f); corpus=$(FUZZ_BUILD)/corpus/$$name; mkdir -p $$corpus; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 $$corpus fuzz/corpus/$$name || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(FIGURE_BUILD)
