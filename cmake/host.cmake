# The host build.
#  - flprog_host: src/ compiled with -m32 so that pointers and longs are 32
#    bits as on the board, under AddressSanitizer and UBSan;
#  - sim32 / sim64: the simulated board, for the host tests and the emulator;
#  - gtest32: GoogleTest built from Debian's sources with -m32;
#  - the emulator, its tests and the tools, native.
# Every GoogleTest case is a ctest test of its own, so that `ctest -j`
# spreads the cases over the cores. Its ctest name is the case's own name
# (NO_PRETTY_VALUES): a parameterised case is named by its suite's name
# generator, or by its index, never by a print of its parameter, which for a
# record is a dump of its bytes (pointers included) that differs from build
# to build.
enable_testing()
include(GoogleTest)

set(HOST32_ABI -m32 -msse2 -mfpmath=sse -ffp-contract=off)
set(HOST32_FLAGS ${HOST32_ABI} -g -O1
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
set(HOST32_LINK -m32 -fsanitize=address,undefined)
set(WARN -Wall -Wextra -Werror)

# GoogleTest, 32-bit. Not itself under the sanitizers (the code under test
# is): compiled with them it is by far the slowest unit of the build.
set(GTEST_SRC /usr/src/googletest/googletest)
add_library(gtest32 STATIC ${GTEST_SRC}/src/gtest-all.cc ${GTEST_SRC}/src/gtest_main.cc)
target_include_directories(gtest32 SYSTEM PUBLIC ${GTEST_SRC}/include PRIVATE ${GTEST_SRC})
target_compile_options(gtest32 PRIVATE ${HOST32_ABI} -O1)
target_link_options(gtest32 INTERFACE ${HOST32_LINK})
find_package(Threads REQUIRED)
target_link_libraries(gtest32 PUBLIC Threads::Threads)

# host32_tests(NAME SOURCES...): the 32-bit sanitized test program NAME,
# one ctest test per case, with its sanitizer settings built in
# (tests/sanitizer_options.cpp). Its sources are compiled in NAME_objs, which
# depends on no other target, so that they compile from the start of the
# build alongside the libraries NAME links with; NAME_objs takes the include
# directories and definitions the sources need. The tests' own code keeps
# the sanitizers but is not optimised: under UBSan, -O1 makes a test source
# take about five times as long to compile. The code under test (flprog_host,
# sim32) keeps -O1.
function(host32_tests name)
    add_library(${name}_objs OBJECT ${ARGN} ${CMAKE_SOURCE_DIR}/tests/sanitizer_options.cpp)
    target_include_directories(${name}_objs PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
    target_include_directories(${name}_objs SYSTEM PRIVATE ${GTEST_SRC}/include)
    target_compile_options(${name}_objs PRIVATE ${HOST32_FLAGS} -O0 ${WARN})
    add_executable(${name} $<TARGET_OBJECTS:${name}_objs>)
    target_link_options(${name} PRIVATE ${HOST32_LINK})
    gtest_discover_tests(${name} NO_PRETTY_VALUES)
endfunction()

file(GLOB SIM_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp)

# Simulated board, 32-bit, for the host tests (with the processor seam and
# register routing that src/ calls in the host build).
add_library(sim32 STATIC ${SIM_SRC})
target_include_directories(sim32 PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(sim32 PRIVATE ${HOST32_FLAGS} ${WARN})
target_link_options(sim32 INTERFACE ${HOST32_LINK})

# src/ in two parts: the sector-media layer (sm*.cpp) and everything else,
# so that the engine tests that run on a sector-media double link without it.
set(SM_LAYER_CXX ${FIRMWARE_CXX})
list(FILTER SM_LAYER_CXX INCLUDE REGEX "/src/sdmmc/sm[^/]*\\.cpp$")
set(FIRMWARE_CORE_CXX ${FIRMWARE_CXX})
list(REMOVE_ITEM FIRMWARE_CORE_CXX ${SM_LAYER_CXX})
set(FIRMWARE_HOST_FLAGS ${HOST32_FLAGS} ${WARN} -fno-exceptions -fno-rtti)

add_library(flprog_host_objs OBJECT ${FIRMWARE_CORE_CXX})
target_include_directories(flprog_host_objs PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
target_compile_options(flprog_host_objs PRIVATE ${FIRMWARE_HOST_FLAGS})

add_library(flprog_sm_objs OBJECT ${SM_LAYER_CXX})
target_include_directories(flprog_sm_objs PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
target_compile_options(flprog_sm_objs PRIVATE ${FIRMWARE_HOST_FLAGS})

# The scratch area at its board address, inside the DRAM window that the
# host tests map in place (the board gets it from the linker script).
set(HOST32_HUGEBUF -Wl,--defsym=__bld_hugebuf=0xca900000)

# src/ less the sector-media layer.
add_library(flprog_host_core STATIC $<TARGET_OBJECTS:flprog_host_objs>)
target_include_directories(flprog_host_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(flprog_host_core PUBLIC sim32)
target_link_options(flprog_host_core INTERFACE ${HOST32_HUGEBUF})

# The whole of src/.
add_library(flprog_host STATIC $<TARGET_OBJECTS:flprog_host_objs> $<TARGET_OBJECTS:flprog_sm_objs>)
target_include_directories(flprog_host PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(flprog_host PUBLIC sim32)
target_link_options(flprog_host INTERFACE ${HOST32_HUGEBUF})

file(GLOB HOST_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*.cpp)
# With the emulator's choice of chip record, which the chip tests compare
# with the program's own identification.
host32_tests(host_tests ${HOST_TESTS} ${CMAKE_SOURCE_DIR}/emu/nand_records.cpp)
# zlib (32-bit) is the independent CRC-32 the engine's is checked against.
target_link_libraries(host_tests PRIVATE flprog_host sim32 gtest32 z)

# The engine's tests that count and fail single sector-media calls: they run
# on the sector-media double (tests/engine/sm_double.*) in place of the
# sector-media layer, and so link src/ without it.
file(GLOB ENGINE_SM_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/engine/*.cpp)
host32_tests(engine_sm_tests ${ENGINE_SM_TESTS})
target_include_directories(engine_sm_tests_objs PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
target_link_libraries(engine_sm_tests PRIVATE flprog_host_core sim32 gtest32 z)

# The NAND driver benchmark: a plain program, not a test, that programs and
# reads back 64 MiB through the driver on the simulated part and prints the
# throughput and the register accesses per page.
add_executable(nand_bench ${CMAKE_SOURCE_DIR}/bench/nand_bench.cpp)
target_compile_options(nand_bench PRIVATE ${HOST32_FLAGS} ${WARN})
target_link_libraries(nand_bench PRIVATE flprog_host sim32)

# The SD/MMC driver benchmark: 64 MiB written and read back through the
# driver on a simulated card; sectors per second and register accesses per
# 512 KB window.
add_executable(sd_bench ${CMAKE_SOURCE_DIR}/bench/sd_bench.cpp)
target_compile_options(sd_bench PRIVATE ${HOST32_FLAGS} ${WARN})
target_link_libraries(sd_bench PRIVATE flprog_host sim32)

# Simulated board, native, for the emulator.
add_library(sim64 STATIC ${SIM_SRC})
target_include_directories(sim64 PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(sim64 PRIVATE ${WARN} -O2 -g)

# Preloaded into the emulator and the image tool by their interrupt tests:
# the first fsync stops the process, so that a signal reaches it while it
# saves (tests/shim/stop_at_sync.cpp). Native, as both programs are.
add_library(stop_at_sync MODULE ${CMAKE_SOURCE_DIR}/tests/shim/stop_at_sync.cpp)
target_compile_options(stop_at_sync PRIVATE ${WARN})
target_link_libraries(stop_at_sync PRIVATE ${CMAKE_DL_LIBS})

add_subdirectory(emu)
add_subdirectory(tools)

# The update sequence, driven through scripted doubles of the operations it
# calls in other units: main is compiled under another name, and the layout
# table is placed in the DRAM window that the tests map in place.
add_library(engine_main_obj OBJECT ${ENGINE_MAIN})
target_include_directories(engine_main_obj PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(engine_main_obj PRIVATE main=engine_main)
target_compile_options(engine_main_obj PRIVATE ${FIRMWARE_HOST_FLAGS})

file(GLOB SEQUENCE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/sequence/*.cpp)
host32_tests(sequence_tests ${SEQUENCE_TESTS})
target_include_directories(sequence_tests_objs PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
target_sources(sequence_tests PRIVATE $<TARGET_OBJECTS:engine_main_obj>)
target_link_options(sequence_tests PRIVATE -no-pie -Wl,--defsym=__END_FIRMWARE_IMAGE__=0xc9800000
    -Wl,--defsym=__firmware_images=0xc8001000)
target_link_libraries(sequence_tests PRIVATE flprog_host_core sim32 gtest32)

# The image tool, run as a command; what it writes is checked with the
# program's own validation.
file(GLOB TOOLS_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/tools/*.cpp)
host32_tests(tools_tests ${TOOLS_TESTS})
target_include_directories(tools_tests_objs PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
target_compile_definitions(tools_tests_objs PRIVATE FLPROG_IMAGE_TOOL="$<TARGET_FILE:flprog-image>"
    CMAKE_COMMAND="${CMAKE_COMMAND}" FLPROG_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    STOP_AT_SYNC="$<TARGET_FILE:stop_at_sync>")
target_link_libraries(tools_tests PRIVATE flprog_host sim32 gtest32)
add_dependencies(tools_tests flprog-image stop_at_sync)

include(${CMAKE_SOURCE_DIR}/cmake/fuzz.cmake)
