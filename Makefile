# The two commands for a fresh machine: `make demo` and `make test`.
PYTHON ?= python3
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 20
CORPUS ?= ../shared/corpus/real
# pytest runs in PYTEST_JOBS processes (pytest-xdist). Each starts on a run of
# tests in collection order, so the tests of one file mostly share a process,
# and one that runs out takes over half of another's remaining tests. No test
# is a benchmark: a pytest-benchmark that happens to be installed stays off
# (it warns in every process under xdist).
PYTEST_JOBS ?= $(JOBS)
PYTEST_FLAGS ?= -q -n $(PYTEST_JOBS) --dist worksteal -p no:benchmark

export CCACHE_DIR ?= $(HOME)/.cache/ccache
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all bootstrap configure build module test test-cpp test-python demo bench conformance fuzz fuzz-smoke asan clean

all: build

bootstrap:
	@scripts/bootstrap

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DPython3_EXECUTABLE=$$(command -v $(PYTHON)) $(CMAKE_FLAGS)

configure: bootstrap $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test-cpp: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-python: build
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) -m pytest $(PYTEST_FLAGS) tests/python

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) -m pytest $(PYTEST_FLAGS) tests/python
	$(MAKE) --no-print-directory fuzz-smoke

# The demo needs the extension module only, not the C++ tests.
module: configure
	cmake --build $(BUILD) -j $(JOBS) --target _native

demo: module
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) scripts/demo.py samples/original.docx samples/modified.docx $(BUILD)/demo/redline.docx

bench: bootstrap
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRV_BENCH=ON -DQRV_TESTS=OFF -DQRV_PYTHON=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	scripts/run-benchmarks $(BUILD)-bench
	$(PYTHON) bench/realistic.py $(BUILD)-bench
	$(MAKE) --no-print-directory build
	$(PYTHON) bench/cli_host.py $(BUILD)/python
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) bench/restream.py
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) bench/markdown_to_docx.py

# Every function over a folder of real documents, beside LibreOffice; not part
# of `make test` (it needs the corpus and LibreOffice). CONFORMANCE_FLAGS
# passes options on, e.g. CONFORMANCE_FLAGS="--jobs 8 --compare old.json".
conformance: module
	$(PYTHON) bench/conformance.py --build $(BUILD) --corpus $(CORPUS) $(CONFORMANCE_FLAGS)

# libFuzzer targets under ASan and UBSan; `make fuzz FUZZ_SECONDS=600` for a long run.
$(BUILD)-fuzz/build.ninja:
	CC=clang-19 CXX=clang++-19 cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQRV_FUZZ=ON -DQRV_TESTS=OFF -DQRV_PYTHON=OFF

fuzz-build: bootstrap $(BUILD)-fuzz/build.ninja
	cmake --build $(BUILD)-fuzz -j $(JOBS)

fuzz-smoke: fuzz-build
	FUZZ_JOBS=$(JOBS) scripts/run-fuzzers $(BUILD)-fuzz 60 seeds

fuzz: fuzz-build
	scripts/run-fuzzers $(BUILD)-fuzz $(FUZZ_SECONDS)

asan: bootstrap
	cmake -S . -B $(BUILD)-asan -G Ninja -DQRV_SANITIZE=ON -DQRV_PYTHON=OFF
	cmake --build $(BUILD)-asan -j $(JOBS)
	ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD)-fuzz $(BUILD)-bench $(BUILD)-asan
