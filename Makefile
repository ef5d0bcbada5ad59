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

.PHONY: all deps configure build test run install clean demo

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(CONFIG)

configure: deps $(BUILD_DIR)/CMakeCache.txt

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && $(XRUN) ctest --output-on-failure -j $(JOBS)

run: build
	$(STANDALONE)

# A per-user install without root: hosts look for VST3 plug-ins in ~/.vst3 and LV2 ones in ~/.lv2.
install: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target Orvo_VST3 Orvo_LV2 Orvo_Standalone
	mkdir -p "$(VST3_DIR)" "$(LV2_DIR)" "$(BIN_DIR)"
	rm -rf "$(VST3_DIR)/Orvo.vst3" "$(LV2_DIR)/Orvo.lv2"
	cp -R "$(VST3_BUNDLE)" "$(VST3_DIR)/"
	cp -R "$(LV2_BUNDLE)" "$(LV2_DIR)/"
	install -m 755 "$(STANDALONE)" "$(BIN_DIR)/Orvo"
	@echo "Installed $(VST3_DIR)/Orvo.vst3, $(LV2_DIR)/Orvo.lv2 and $(BIN_DIR)/Orvo"

# The built-in sung phrase through every factory preset, into demo/out/.
demo: build
	$(RENDER) --demo demo/out

clean:
	rm -rf $(BUILD_DIR)
