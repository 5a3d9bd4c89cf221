# How the code that is not shipped is built, for the test script's time; the product's own
# libraries and programs keep their flags and their linker.
#
# The linker of the programs that are not shipped (the test programs, the tests' tools, the
# benchmarks and the build's own tools): most of them link the window toolkit and libav* beside
# our static libraries, where lld takes a half to a fifth of the default linker's processor
# time, a hundred and more programs a build in each of the four builds. The shipped programs
# and the plug-in keep the default linker. Without lld (scripts/deps.sh installs it) the
# default linker links them all.
#
#   tam_fast_link_here()       every program made below the calling folder from here on
#   tam_fast_link(target...)   these programs
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TAM_HAVE_LLD)
if(TAM_HAVE_LLD)
  set(TAM_FAST_LINK_OPTIONS -fuse-ld=lld)
else()
  set(TAM_FAST_LINK_OPTIONS)
endif()

macro(tam_fast_link_here)
  add_link_options(${TAM_FAST_LINK_OPTIONS})
endmacro()

function(tam_fast_link)
  foreach(target ${ARGN})
    target_link_options(${target} PRIVATE ${TAM_FAST_LINK_OPTIONS})
  endforeach()
endfunction()

# The test programs' own sources (their cases and fixtures, not the code under test, which
# comes from the libraries, nor the tests' tools and shared helpers) at -Og rather than -O2: a
# third less processor time to compile each, and the test programs are most of what a build
# compiles; they spend their run in the libraries, the tools and the decoders. Used by
# tam_test (tests/CMakeLists.txt) for each program and for the precompiled headers the programs
# share, which must be built with the same level.
set(TAM_TEST_CODE_OPTIONS $<$<CONFIG:Release,RelWithDebInfo>:-Og>)
