# Set-up, build and test from a fresh machine; every target is safe to re-run.
SHELL := /bin/bash
PYTHON312 ?= $(shell p=$$(pyenv root 2>/dev/null)/versions; ls -d $$p/3.12*/bin/python3.12 2>/dev/null | sort -V | tail -n 1)
VENV := .venv
PY := $(VENV)/bin/python
APT_PACKAGES := g++ make pkg-config libicu-dev
STAMP := $(VENV)/.installed
# The venv carries cmake, ninja and ctest.
export PATH := $(abspath $(VENV))/bin:$(PATH)

.PHONY: all demo test build deps venv system-deps clean bench

all: build

system-deps:
	@missing=""; for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing Debian packages:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

$(PY):
	@test -n "$(PYTHON312)" || { echo "no Python 3.12 found under pyenv; set PYTHON312=/path/to/python3.12" >&2; exit 1; }
	$(PYTHON312) -m venv $(VENV)

$(STAMP): pyproject.toml | $(PY)
	$(PY) -m pip install -q --disable-pip-version-check --upgrade pip
	$(PY) -m pip install -q --disable-pip-version-check "scikit-build-core>=0.10" "cmake>=3.24" ninja \
	  pytest "hypothesis>=6.100" "rapidfuzz==3.14.3" numpy mypy "dask[bag]" distributed
	touch $@

venv: system-deps $(STAMP)

build: venv
	$(PY) -m pip install -q --disable-pip-version-check --no-build-isolation --force-reinstall --no-deps .

test: build
	cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DSPOTTER_BUILD_TESTS=ON \
	  -DPython_EXECUTABLE=$(abspath $(PY)) >/dev/null
	cmake --build build/tests
	ctest --test-dir build/tests --output-on-failure
	$(PY) -m pytest -q

demo: build
	$(PY) examples/demo.py
	@echo '$$ spotter --mode fuzzy_token -i -a --metric jaro_winkler -t 0.15 "rue des tanneurs" examples/sample.txt'
	@$(VENV)/bin/spotter --mode fuzzy_token -i -a --metric jaro_winkler -t 0.15 "rue des tanneurs" examples/sample.txt

# Peers timed against spotter; BENCH_ARGS=--quick for a short run.
BENCH_PEERS := flashtext fuzzysearch regex edlib matplotlib
bench: build
	$(PY) -m pip install -q --disable-pip-version-check $(BENCH_PEERS)
	$(PY) bench/run.py $(BENCH_ARGS)

clean:
	rm -rf build $(VENV)
