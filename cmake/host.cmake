# The host build.
#  - flprog_host: src/ compiled with -m32 so that pointers and longs are 32
#    bits as on the board, under AddressSanitizer and UBSan;
#  - sim32 / sim64: the simulated board, for the host tests and the emulator;
#  - gtest32: GoogleTest built from Debian's sources with -m32;
#  - the emulator, its tests and the tools, native.
enable_testing()

set(HOST32_FLAGS -m32 -msse2 -mfpmath=sse -ffp-contract=off -g -O1
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
set(HOST32_LINK -m32 -fsanitize=address,undefined)
set(WARN -Wall -Wextra -Werror)

# GoogleTest, 32-bit.
set(GTEST_SRC /usr/src/googletest/googletest)
add_library(gtest32 STATIC ${GTEST_SRC}/src/gtest-all.cc ${GTEST_SRC}/src/gtest_main.cc)
target_include_directories(gtest32 SYSTEM PUBLIC ${GTEST_SRC}/include PRIVATE ${GTEST_SRC})
target_compile_options(gtest32 PRIVATE ${HOST32_FLAGS})
target_link_options(gtest32 INTERFACE ${HOST32_LINK})
find_package(Threads REQUIRED)
target_link_libraries(gtest32 PUBLIC Threads::Threads)

file(GLOB SIM_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp)

# Simulated board, 32-bit, for the host tests (with the processor seam and
# register routing that src/ calls in the host build).
add_library(sim32 STATIC ${SIM_SRC})
target_include_directories(sim32 PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(sim32 PRIVATE ${HOST32_FLAGS} ${WARN})
target_link_options(sim32 INTERFACE ${HOST32_LINK})

# src/ less the engine's stand-ins, which the update sequence's tests
# replace by scripted doubles; flprog_host adds them back for the others.
set(ENGINE_STAND_IN ${CMAKE_SOURCE_DIR}/src/engine/stand_in.cpp)
set(FIRMWARE_CORE_CXX ${FIRMWARE_CXX})
list(REMOVE_ITEM FIRMWARE_CORE_CXX ${ENGINE_STAND_IN})
set(FIRMWARE_HOST_FLAGS ${HOST32_FLAGS} ${WARN} -fno-exceptions -fno-rtti)

add_library(flprog_host_objs OBJECT ${FIRMWARE_CORE_CXX})
target_include_directories(flprog_host_objs PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
target_compile_options(flprog_host_objs PRIVATE ${FIRMWARE_HOST_FLAGS})

add_library(flprog_host_core STATIC $<TARGET_OBJECTS:flprog_host_objs>)
target_include_directories(flprog_host_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(flprog_host_core PUBLIC sim32)

add_library(flprog_host STATIC $<TARGET_OBJECTS:flprog_host_objs> ${ENGINE_STAND_IN})
target_include_directories(flprog_host PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(flprog_host PRIVATE ${FIRMWARE_HOST_FLAGS})
target_link_libraries(flprog_host PUBLIC sim32)

file(GLOB HOST_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*.cpp)
add_executable(host_tests ${HOST_TESTS})
target_compile_options(host_tests PRIVATE ${HOST32_FLAGS} ${WARN})
# zlib (32-bit) is the independent CRC-32 the engine's is checked against.
target_link_libraries(host_tests PRIVATE flprog_host sim32 gtest32 z)
add_test(NAME host_tests COMMAND host_tests)
set_tests_properties(host_tests PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1")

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
add_executable(sequence_tests ${SEQUENCE_TESTS} $<TARGET_OBJECTS:engine_main_obj>)
target_include_directories(sequence_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
target_compile_options(sequence_tests PRIVATE ${HOST32_FLAGS} ${WARN})
target_link_options(sequence_tests PRIVATE -no-pie -Wl,--defsym=__END_FIRMWARE_IMAGE__=0xc9800000)
target_link_libraries(sequence_tests PRIVATE flprog_host_core sim32 gtest32)
add_test(NAME sequence_tests COMMAND sequence_tests)
set_tests_properties(sequence_tests PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1")

# The image tool, run as a command; what it writes is checked with the
# program's own validation.
file(GLOB TOOLS_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/tools/*.cpp)
add_executable(tools_tests ${TOOLS_TESTS})
target_include_directories(tools_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
target_compile_options(tools_tests PRIVATE ${HOST32_FLAGS} ${WARN})
target_compile_definitions(tools_tests PRIVATE FLPROG_IMAGE_TOOL="$<TARGET_FILE:flprog-image>")
target_link_libraries(tools_tests PRIVATE flprog_host sim32 gtest32)
add_dependencies(tools_tests flprog-image)
add_test(NAME tools_tests COMMAND tools_tests)
set_tests_properties(tools_tests PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1")
