# Front door of the build: set-up, build, run and test. CMake + Ninja do the work.
BUILD   ?= build
ASAN    ?= build-asan
# Built for valgrind's memcheck: the program's own memory tells it what is unwritten.
MEMCHECK ?= build-memcheck
# What `make install` builds: optimised, without assertions or debug information.
RELEASE ?= build-release
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc)
# What `make gc-stress` runs; CI takes the transcripts and the random programs only, for time.
GC_STRESS_LABELS ?= transcripts|unit|random-programs
# What `make memcheck` runs: everything, or --core for the core transcripts only (CI).
MEMCHECK_ARGS ?=
CMAKE_FLAGS ?=

# The program fuzzer's long run: minutes, and a seed to repeat a run (a new one by default).
FUZZ_MINUTES ?= 60
FUZZ_SEED ?=

.PHONY: all zel deps configure run test asan asan-build bench gc-stress fuzz fuzz-programs \
	memcheck memcheck-build install clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/install-deps

# Configures a build directory with CMake arguments, and again (from a fresh cache, so that a flag
# left out takes its default again) whenever they differ from the ones it was configured with.
# $(call configure_dir,directory,arguments,environment)
define configure_dir
	@args='$(strip $(2))'; \
	if [ ! -f $(1)/build.ninja ] || [ "$$(cat $(1)/cmake-arguments 2>/dev/null)" != "$$args" ]; then \
		$(3) cmake --fresh -S . -B $(1) -G Ninja $$args && echo "$$args" > $(1)/cmake-arguments; \
	fi
endef

configure: deps
	$(call configure_dir,$(BUILD),$(CMAKE_FLAGS))

# Only the program: the tests are built by `make test`.
zel: configure
	cmake --build $(BUILD) -j $(JOBS) --target zel

run: zel
	./$(BUILD)/zel

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# One sanitizer build serves the tests and the fuzzers: clang, with the fuzz harnesses.
asan-build: deps
	$(call configure_dir,$(ASAN),-DZEL_SANITIZE=ON -DZEL_FUZZ=ON $(CMAKE_FLAGS),CXX=clang++)
	cmake --build $(ASAN) -j $(JOBS)

asan: asan-build
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

# The timings are of the optimised build that `make install` puts in place (no assertions): the
# program people run. The drawing benches are unit programs of the test build.
bench: all
	$(call configure_dir,$(RELEASE),-DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS))
	@cmake --build $(RELEASE) -j $(JOBS) --target zel >/dev/null
	@bench/run $(RELEASE)/zel
	@cmake --build $(BUILD) --target zel_gui_bench >/dev/null && $(BUILD)/zel_gui_bench
	@cmake --build $(BUILD) --target zel_draw_bench >/dev/null && $(BUILD)/zel_draw_bench
	@cmake --build $(BUILD) --target zel_kinds_bench >/dev/null && $(BUILD)/zel_kinds_bench

gc-stress: all
	cd $(BUILD) && ZEL_GC_STRESS=1 ctest --output-on-failure -j $(JOBS) -L '$(GC_STRESS_LABELS)'

memcheck-build: deps
	$(call configure_dir,$(MEMCHECK),-DZEL_MEMCHECK=ON $(CMAKE_FLAGS))
	cmake --build $(MEMCHECK) -j $(JOBS) --target zel

# The transcripts and the whole-program tests under valgrind's memcheck, JOBS at a time: any
# memcheck error fails (leaks are not looked for); the reports are in $(MEMCHECK)/memcheck/logs.
memcheck: memcheck-build
	python3 tests/memcheck/run.py $(MEMCHECK)/zel --jobs $(JOBS) $(MEMCHECK_ARGS)

fuzz: asan-build
	@tests/fuzz/run $(ASAN)

# Random whole programs under the sanitizer build, and some under collection stress in the plain
# build compared with their plain runs; findings and their reduced programs go to
# $(ASAN)/fuzz-programs/.
fuzz-programs: asan-build all
	python3 tests/e2e/program_fuzz.py --zel $(ASAN)/zel --stress-zel $(BUILD)/zel \
		--minutes $(FUZZ_MINUTES) --jobs $(JOBS) --out $(ASAN)/fuzz-programs \
		$(if $(FUZZ_SEED),--seed $(FUZZ_SEED))

# The installed program is a build of its own: optimised, assertions off, stripped.
install: deps
	$(call configure_dir,$(RELEASE),-DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS))
	cmake --build $(RELEASE) -j $(JOBS) --target zel
	install -D -s -m 755 $(RELEASE)/zel $(DESTDIR)$(PREFIX)/bin/zel

clean:
	rm -rf $(BUILD) $(ASAN) $(RELEASE) $(MEMCHECK) build-fuzz
