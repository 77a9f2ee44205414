# Two commands do everything on a fresh Debian machine:
#   make run   - install what is missing, build, lay the sample firmware set into the
#                program image and run it on the emulated board
#   make test  - install what is missing, build, run every test
#   make fuzz  - the same build, then every fuzz harness for FUZZ_SECONDS
# The board image is built with the ARM cross compiler (build/board); the host
# library, the simulated board, the emulator, the tools and the tests are built
# natively (build/host).
# To lay your own firmware images into the program image instead of the
# sample set:  make run IMAGES="bld=/path/bld.img pri=/path/pri.img"
# (each made with build/board/tools/flprog-image make; each NAME a partition
# with an image slot, as build/board/tools/flprog-image --help lists them).

PACKAGES := gcc-arm-none-eabi libnewlib-arm-none-eabi g++-multilib libunicorn-dev \
            clang-14 libclang-rt-14-dev \
            googletest libgtest-dev cmake zlib1g-dev lib32z1-dev libpng-dev
JOBS     ?= $(shell nproc 2>/dev/null || echo 4)
BOARD    := build/board
HOST     := build/host
SUDO     := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
IMAGES   ?=
SPACE    := $(subst ,, )
# $(call quote,TEXT): TEXT as one word for the shell, a quote in it kept.
quote     = '$(subst ','\'',$(1))'

# IMAGES is checked when make reads this file (cmake/check_image_args.cmake,
# once cmake is installed), so that an unknown partition name or a missing
# file stops make with one line before anything is built.
ifneq ($(strip $(IMAGES)),)
IMAGES_BAD := $(shell command -v cmake >/dev/null && cmake $(call quote,-DIMAGES=$(IMAGES)) \
                $(call quote,-DBASE_DIR=$(CURDIR)) -P $(call quote,$(CURDIR)/cmake/check_image_args.cmake) 2>&1)
ifneq ($(IMAGES_BAD),)
$(error $(IMAGES_BAD))
endif
endif

.PHONY: all deps board host run test fuzz clean

all: host

# Install the Debian packages that are not there yet (apt-get update only when needed).
deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q $$missing; \
	fi

board: deps
	cmake -S . -B $(BOARD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake \
	      -DCMAKE_BUILD_TYPE=Release $(call quote,-DFLPROG_IMAGES=$(subst $(SPACE),;,$(strip $(IMAGES)))) >/dev/null
	cmake --build $(BOARD) -j $(JOBS)

host: board
	cmake -S . -B $(HOST) -DBOARD_DIR=$(CURDIR)/$(BOARD) -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(HOST) -j $(JOBS)

# The run's outcome is shown either way; failed partitions (exit 2) do not fail
# the target, an exception, the budget or a violation (and bad input, a file
# that could not be saved, an interrupt: 129, 130 or 143) do. The
# front panel's screens of the run are written as pictures into SCREENS, and
# a line points to them whenever the run wrote one, whatever its exit status:
# a screen-NN.png there (links followed) that is a file the directory did not
# hold before the run, as each screen is saved as a new file renamed into
# place. A run refused before it starts, or interrupted, writes none.
SCREENS  := build/screens
run: host
	@echo "$(HOST)/emu/flprog-emu --screens $(SCREENS) $(BOARD)/flprog.bin"; \
	screens() { ls -1iL $(call quote,$(SCREENS)) 2>/dev/null | \
	  sed -n 's/^ *\([0-9][0-9]*\) screen-[0-9][0-9]*\.png$$/\1/p' | tr '\n' ' '; }; \
	before=" $$(screens)"; \
	st=0; $(HOST)/emu/flprog-emu --screens $(SCREENS) $(BOARD)/flprog.bin || st=$$?; \
	for ino in $$(screens); do \
	  case "$$before" in \
	    *" $$ino "*) ;; \
	    *) echo "make run: the front panel's screens of this run are in $(SCREENS)/ (screen-01.png on, in order)"; \
	       break ;; \
	  esac; \
	done; \
	case $$st in \
	  0) ;; \
	  2) echo "make run: failed partitions (exit 2) do not fail make run" ;; \
	  *) echo "make run: flprog-emu exit $$st"; exit 1 ;; \
	esac

test: host
	cd $(HOST) && ctest --output-on-failure -j $(JOBS)

# Every fuzz harness (fuzz/) for FUZZ_SECONDS at once, each in FUZZ_JOBS
# processes; prints inputs run and inputs per second per harness and fails
# on a crash.
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= 1
# Both are checked when make reads this file, so that a bad value stops
# make fuzz with one line before anything is built.
ifneq ($(filter fuzz,$(MAKECMDGOALS)),)
FUZZ_BAD := $(shell sh fuzz/run.sh --check $(call quote,$(FUZZ_SECONDS)) $(call quote,$(FUZZ_JOBS)) 2>&1)
ifneq ($(FUZZ_BAD),)
$(error $(FUZZ_BAD))
endif
endif
fuzz: host
	sh fuzz/run.sh $(HOST)/fuzz $(CURDIR) $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf build
