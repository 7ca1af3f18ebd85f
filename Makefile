BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test bench clean run

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

# Orvanel in run/, its program folder: made the first time with the delivered
# files and a demo data store (initial password "orvanel"), kept afterwards.
RUN_DIR ?= run
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target orvanel orvanel-setup
	@if [ ! -e $(RUN_DIR)/OVN.RZV ]; then \
	  $(BUILD)/tools/orvanel-setup/orvanel-setup --demo $(RUN_DIR) || exit 1; \
	  echo "Prepared $(RUN_DIR)/; the first password is \"orvanel\"."; \
	fi
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "No display: run 'xvfb-run -a make run' or see README.md." >&2; \
	fi
	@cd $(RUN_DIR) && "$(abspath $(BUILD))/app/gui/orvanel"

clean:
	rm -rf $(BUILD) build-asan
