# The two commands of the README, and a few more for developers.
#   make test   build both platforms and run every test
#   make demo   run the demonstration (PLATFORM=wine for the Windows build)
#   make screens  the screenshots of docs/screens/ (Wine on a virtual screen)
SHELL := /bin/sh
JOBS ?= $(shell nproc)
PLATFORM ?= host

.PHONY: deps host host-asan win32 build test demo fuzz bench screens format clean

deps:
	@scripts/install-deps

host: deps
	@scripts/build host

host-asan: deps
	@scripts/build host-asan

win32: deps
	@scripts/build win32

build: host win32

test: deps
	@scripts/run-tests

demo: deps
	@PLATFORM=$(PLATFORM) scripts/demo

fuzz: deps
	@scripts/fuzz

bench: deps
	@scripts/bench

# The pictures of docs/screens/: the Windows build's windows under Wine.
screens: deps
	@scripts/build win32 setup vrun uidrive
	@scripts/build host vpumake
	@/usr/bin/python3 tests/scenario/screens.py docs/screens

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
