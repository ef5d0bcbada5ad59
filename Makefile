# One entry point: `make test` sets everything up, builds (Release) and runs the tests.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CONFIG ?= Release
export CCACHE_SLOPPINESS = time_macros
export CCACHE_BASEDIR = $(CURDIR)

# GUI tests need an X display; use a virtual one when there is none.
ifeq ($(strip $(DISPLAY)),)
XRUN = xvfb-run -a -s "-screen 0 1920x1200x24"
else
XRUN =
endif

STANDALONE = $(BUILD_DIR)/Orvo_artefacts/$(CONFIG)/Standalone/Orvo
RENDER = $(BUILD_DIR)/tools/orvo-render/orvo-render
VST3_BUNDLE = $(BUILD_DIR)/Orvo_artefacts/$(CONFIG)/VST3/Orvo.vst3
VST3_DIR ?= $(HOME)/.vst3
LV2_BUNDLE = $(BUILD_DIR)/Orvo_artefacts/$(CONFIG)/LV2/Orvo.lv2
LV2_DIR ?= $(HOME)/.lv2
BIN_DIR ?= $(HOME)/.local/bin
# The Python package goes into the user's site-packages of Debian's interpreter (the one it is
# built for), which that interpreter puts on its path from any folder.
PYTHON ?= $(shell test -x /usr/bin/python3 && echo /usr/bin/python3 || echo python3)
PYTHON_PACKAGE = $(BUILD_DIR)/python/orvo
PYTHON_SITE_DIR ?= $(shell $(PYTHON) -m site --user-site)
PIPEWIRE_MIC_CONF = $(or $(XDG_CONFIG_HOME),$(HOME)/.config)/pipewire/pipewire.conf.d/orvo-mic.conf

.PHONY: all deps configure build test run install clean demo golden bench quality sanitize tsan fuzz windows test-windows

all: build

# Each target installs the package groups it uses (scripts/install-deps) and configures
# $(BUILD_DIR) with the optional parts it builds (scripts/configure-build): the folder only ever
# gains parts, so the targets share it without configuring it back and forth.
INSTALL_DEPS = @scripts/install-deps
CONFIGURE = scripts/configure-build $(BUILD_DIR) $(CONFIG)

deps:
	$(INSTALL_DEPS) all

# Everything: the plug-ins, the standalone, the tools, the Python module, the tests and the
# benchmarks.
configure:
	$(INSTALL_DEPS) render plugins test bench python
	$(CONFIGURE) lv2 tests bench python

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && $(XRUN) ctest --output-on-failure -j $(JOBS)

# Only the standalone program is built.
run:
	$(INSTALL_DEPS) render
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target Orvo_Standalone
	$(STANDALONE)

# A per-user install without root: hosts look for VST3 plug-ins in ~/.vst3 and LV2 ones in ~/.lv2.
install:
	@test -n "$(PYTHON_SITE_DIR)" || { echo "$(PYTHON) names no user site-packages folder: give one as PYTHON_SITE_DIR=..." >&2; exit 1; }
	$(INSTALL_DEPS) render plugins python
	$(CONFIGURE) lv2 python
	cmake --build $(BUILD_DIR) -j $(JOBS) --target Orvo_VST3 Orvo_LV2 Orvo_Standalone orvo-render orvo_python
	mkdir -p "$(VST3_DIR)" "$(LV2_DIR)" "$(BIN_DIR)" "$(PYTHON_SITE_DIR)/orvo"
	rm -rf "$(VST3_DIR)/Orvo.vst3" "$(LV2_DIR)/Orvo.lv2"
	cp -R "$(VST3_BUNDLE)" "$(VST3_DIR)/"
	cp -R "$(LV2_BUNDLE)" "$(LV2_DIR)/"
	install -m 755 "$(STANDALONE)" "$(BIN_DIR)/Orvo"
	install -m 755 "$(RENDER)" "$(BIN_DIR)/orvo-render"
	rm -rf "$(PYTHON_SITE_DIR)/orvo"/*
	install -m 644 "$(PYTHON_PACKAGE)"/*.py "$(PYTHON_PACKAGE)"/*.pyi "$(PYTHON_PACKAGE)"/py.typed "$(PYTHON_SITE_DIR)/orvo/"
	install -m 755 "$(PYTHON_PACKAGE)"/_orvo*.so "$(PYTHON_SITE_DIR)/orvo/"
	sed '1s|^#!.*|#!$(PYTHON)|' python/orvo-batch > "$(BIN_DIR)/orvo-batch" && chmod 755 "$(BIN_DIR)/orvo-batch"
	@echo "Installed the Python package orvo into $(PYTHON_SITE_DIR) and orvo-batch into $(BIN_DIR)"
	@echo "Installed $(VST3_DIR)/Orvo.vst3, $(LV2_DIR)/Orvo.lv2, $(BIN_DIR)/Orvo and $(BIN_DIR)/orvo-render"; case ":$$PATH:" in *":$(BIN_DIR):"*) ;; *) echo "$(BIN_DIR) is not on PATH, so the shell answers \"command not found\" to Orvo and orvo-render: add export PATH=\"$(BIN_DIR):\$$PATH\" to ~/.profile and log in again, or run them as $(BIN_DIR)/Orvo and $(BIN_DIR)/orvo-render";; esac

.PHONY: help uninstall

# Removes what `make install` put in place, from the same folders (VST3_DIR, LV2_DIR, BIN_DIR).
uninstall:
	@test -n "$(PYTHON_SITE_DIR)" || { echo "$(PYTHON) names no user site-packages folder: give one as PYTHON_SITE_DIR=..." >&2; exit 1; }
	rm -rf "$(VST3_DIR)/Orvo.vst3" "$(LV2_DIR)/Orvo.lv2"
	rm -f "$(BIN_DIR)/Orvo" "$(BIN_DIR)/orvo-render" "$(BIN_DIR)/orvo-batch"
	rm -rf "$(PYTHON_SITE_DIR)/orvo"
	@echo "Removed the Python package orvo from $(PYTHON_SITE_DIR) and orvo-batch from $(BIN_DIR)"
	@echo "Removed $(VST3_DIR)/Orvo.vst3, $(LV2_DIR)/Orvo.lv2, $(BIN_DIR)/Orvo and $(BIN_DIR)/orvo-render"
	@if [ -e "$(PIPEWIRE_MIC_CONF)" ]; then echo "$(PIPEWIRE_MIC_CONF) still sets up the voice-changer microphone; PipeWire now starts without it (remove the file if you no longer want it)"; fi

help:
	@echo "make targets (those that build install the missing Debian packages they use first):"
	@echo "  build (default)  the plug-ins, the standalone, the tools, the tests and the benchmarks, in $(BUILD_DIR)/ ($(CONFIG))"
	@echo "  test             build, then run every test (under xvfb-run when there is no display)"
	@echo "  demo             build only orvo-render and render the sung phrase through all 13 presets into demo/out/"
	@echo "  run              build only the standalone program, then start it"
	@echo "  install          copy Orvo.vst3 to VST3_DIR ($(VST3_DIR)), Orvo.lv2 to LV2_DIR ($(LV2_DIR)),"
	@echo "                   Orvo, orvo-render and orvo-batch to BIN_DIR ($(BIN_DIR)), the Python package orvo"
	@echo "                   to PYTHON_SITE_DIR (your site-packages)"
	@echo "  uninstall        remove what install put there (same VST3_DIR, LV2_DIR, BIN_DIR, PYTHON_SITE_DIR)"
	@echo "  bench            the engine's benchmarks, orvo-render's CPU time against rubberband's, orvo.process's against torchaudio's,"
	@echo "                   orvo-batch's throughput on all cores against one"
	@echo "  golden           render every preset again into tests/data/golden (only for a meant change of sound)"
	@echo "  sanitize         build and run the tests with AddressSanitizer and UBSan, in $(SANITIZE_DIR)/"
	@echo "  tsan             build and run the thread stress test with ThreadSanitizer, in $(TSAN_DIR)/"
	@echo "  fuzz             run the state and preset-file fuzzers for FUZZ_SECONDS ($(FUZZ_SECONDS)) each"
	@echo "  windows          cross-build the 64-bit Windows files with MinGW-w64, in $(WIN_DIR)/"
	@echo "  test-windows     build the Windows tests and run them under Wine"
	@echo "  deps             only install the Debian packages of every target (scripts/install-deps all)"
	@echo "  configure        install what build needs, then configure $(BUILD_DIR)/ with CMake"
	@echo "  clean            remove $(BUILD_DIR)/"
	@echo "  help             this list"
	@echo "Variables: JOBS (parallel jobs, default all cores), CONFIG (Release), BUILD_DIR, VST3_DIR, LV2_DIR, BIN_DIR,"
	@echo "           PYTHON, PYTHON_SITE_DIR."

# The built-in sung phrase through every factory preset, into demo/out/; only the renderer is
# built, and only its packages are installed.
demo:
	$(INSTALL_DEPS) render
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target orvo-render
	mkdir -p demo
	$(RENDER) --demo demo/out

# The engine's speed in every mode, mono and stereo, at 44.1, 48 and 96 kHz, then orvo-render's CPU
# time against rubberband's on one voice file, then orvo.process against torchaudio on speech, then
# orvo-batch's throughput on all cores against one.
bench:
	$(INSTALL_DEPS) render bench python peers
	$(CONFIGURE) bench python
	cmake --build $(BUILD_DIR) -j $(JOBS) --target OrvoBench orvo-render orvo_python
	$(BUILD_DIR)/bench/OrvoBench --benchmark_filter=engineProcess --benchmark_repetitions=3 \
		--benchmark_report_aggregates_only=true
	bench/render-cpu-ratio $(RENDER)
	$(PYTHON) bench/python-vs-torchaudio $(BUILD_DIR)
	$(PYTHON) bench/batch-throughput $(BUILD_DIR)

# Sound quality against rubberband on real speech and sung material, measured with Praat; installs
# what it needs (praat, the recordings' packages) itself. QUICK=1 runs a third of the material.
quality:
	$(INSTALL_DEPS) render
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target orvo-render
	bench/quality/run $(if $(filter 1,$(QUICK)),--quick) $(RENDER)

# Renders every factory preset again into tests/data/golden: only after a change that is meant
# to alter the sound.
golden:
	$(INSTALL_DEPS) render plugins test
	$(CONFIGURE) tests
	cmake --build $(BUILD_DIR) -j $(JOBS) --target OrvoToolTests
	ORVO_WRITE_GOLDEN=1 $(XRUN) $(BUILD_DIR)/tests/tools/OrvoToolTests --gtest_filter='*GoldenRender*'

clean:
	rm -rf $(BUILD_DIR)

# Sanitizer builds: clang, with the framework modules instrumented as well, each configuration in
# a build dir of its own. `sanitize` and `fuzz` share one address/undefined build that also carries
# libFuzzer's coverage instrumentation; `tsan` builds the thread stress test with ThreadSanitizer.
SAN_CC ?= clang-14
SAN_CXX ?= clang++-14
SANITIZE_DIR ?= build-sanitize
TSAN_DIR ?= build-tsan
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?= -1
FUZZ_SEED ?= 0
STRESS_SECONDS ?= 10
SAN_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
TSAN_ENV = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
SAN_DEPS = $(INSTALL_DEPS) render plugins test sanitize
SAN_CONFIG = CC=$(SAN_CC) CXX=$(SAN_CXX) cmake -S . -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVO_BUILD_BENCH=OFF \
	-DORVO_BUILD_PYTHON=OFF

$(SANITIZE_DIR)/CMakeCache.txt:
	$(SAN_DEPS)
	$(SAN_CONFIG) -B $(SANITIZE_DIR) -DORVO_SANITIZE=address,undefined,fuzzer-no-link

$(TSAN_DIR)/CMakeCache.txt:
	$(SAN_DEPS)
	$(SAN_CONFIG) -B $(TSAN_DIR) -DORVO_SANITIZE=thread

# The hosting, LV2 and tool suites load the instrumented bundles and run the instrumented programs;
# only the Ardour suite stays out (Ardour itself is not instrumented, so it cannot load them).
SAN_HOSTING = $(SANITIZE_DIR)/tests/hosting/OrvoHostingTests_artefacts/RelWithDebInfo/OrvoHostingTests
sanitize: $(SANITIZE_DIR)/CMakeCache.txt
	$(SAN_DEPS)
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target OrvoEngineTests OrvoTests OrvoHostingTests OrvoLv2Tests OrvoToolTests
	$(SAN_ENV) $(SANITIZE_DIR)/tests/OrvoEngineTests --gtest_brief=1
	$(SAN_ENV) $(XRUN) $(SANITIZE_DIR)/tests/OrvoTests --gtest_brief=1
	$(SAN_ENV) $(XRUN) $(SAN_HOSTING) --gtest_brief=1
	$(SAN_ENV) $(XRUN) $(SANITIZE_DIR)/tests/lv2/OrvoLv2Tests --gtest_brief=1
	$(SAN_ENV) $(XRUN) $(SANITIZE_DIR)/tests/tools/OrvoToolTests --gtest_brief=1

tsan: $(TSAN_DIR)/CMakeCache.txt
	$(SAN_DEPS)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target OrvoThreadStress
	$(TSAN_ENV) ORVO_STRESS_SECONDS=$(STRESS_SECONDS) $(XRUN) $(TSAN_DIR)/tests/tsan/OrvoThreadStress

# Each fuzzer starts from the committed seeds and keeps what it finds in the build dir. A fixed
# FUZZ_SEED with FUZZ_RUNS repeats one sequence of inputs, as CI does.
fuzz: $(SANITIZE_DIR)/CMakeCache.txt
	$(SAN_DEPS)
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target OrvoStateFuzzer OrvoPresetFileFuzzer
	tests/fuzz/run-fuzzer $(SANITIZE_DIR) State state $(FUZZ_SECONDS) $(FUZZ_RUNS) $(FUZZ_SEED)
	tests/fuzz/run-fuzzer $(SANITIZE_DIR) PresetFile preset $(FUZZ_SECONDS) $(FUZZ_RUNS) $(FUZZ_SEED)

# The 64-bit Windows files, cross-built with MinGW-w64, and their tests run under Wine. The image
# libraries the framework needs are cross-built from Debian's sources once per version.
WIN_DIR ?= build-windows
WIN_LIBS = $(WIN_DIR)/mingw-libs
WIN_TEST_TARGETS = OrvoEngineTests OrvoTests OrvoHostingTests OrvoWindowsIdentityTests

$(WIN_DIR)/CMakeCache.txt:
	$(INSTALL_DEPS) render windows
	JOBS=$(JOBS) scripts/build-mingw-libs $(WIN_LIBS)
	cmake -S . -B $(WIN_DIR) -DCMAKE_BUILD_TYPE=$(CONFIG) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/MinGW-w64.cmake \
		-DORVO_MINGW_PREFIX=$(abspath $(WIN_LIBS))/prefix

windows: $(WIN_DIR)/CMakeCache.txt
	$(INSTALL_DEPS) render windows
	JOBS=$(JOBS) scripts/build-mingw-libs $(WIN_LIBS)
	cmake --build $(WIN_DIR) -j $(JOBS) --target Orvo_VST3 Orvo_Standalone
	@echo "Windows files: $(WIN_DIR)/Orvo_artefacts/$(CONFIG)/VST3/Orvo.vst3 and $(WIN_DIR)/Orvo_artefacts/$(CONFIG)/Standalone/Orvo.exe"

test-windows: windows
	cmake --build $(WIN_DIR) -j $(JOBS) --target $(WIN_TEST_TARGETS)
	scripts/with-wine $(WIN_DIR) ctest --test-dir $(WIN_DIR) --output-on-failure -j $(JOBS)
