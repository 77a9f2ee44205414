# The fuzz harnesses (fuzz/): built by a build of their own with clang and
# libFuzzer (fuzz/CMakeLists.txt), started as a step of this one, and run
# under ctest over their kept corpus (fuzz/corpus/<name>/) plus a bounded
# number of new inputs (fuzz/check.sh). `make fuzz` runs them for a set time.
include(ExternalProject)

set(FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
find_program(FUZZ_CXX NAMES clang++-14 clang++ REQUIRED)
ExternalProject_Add(fuzz_harnesses
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/fuzz
    BINARY_DIR ${FUZZ_DIR}
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${FUZZ_CXX} -DCMAKE_BUILD_TYPE=Debug
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)

# New inputs per harness in a test run, after its corpus.
set(FUZZ_TEST_RUNS 2000 CACHE STRING "new inputs per harness in make test")

file(GLOB FUZZ_HARNESSES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(src ${FUZZ_HARNESSES})
    get_filename_component(target ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" name ${target})
    add_test(NAME fuzz_${name}
             COMMAND sh ${CMAKE_SOURCE_DIR}/fuzz/check.sh ${FUZZ_DIR}/${target}
                     ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name} ${FUZZ_DIR}/check/${name}
                     ${FUZZ_TEST_RUNS})
endforeach()
