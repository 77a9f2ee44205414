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

add_library(flprog_host STATIC ${FIRMWARE_CXX})
target_include_directories(flprog_host PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(flprog_host PRIVATE ${HOST32_FLAGS} ${WARN} -fno-exceptions -fno-rtti)
target_link_libraries(flprog_host PUBLIC sim32)

file(GLOB HOST_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*.cpp)
add_executable(host_tests ${HOST_TESTS})
target_compile_options(host_tests PRIVATE ${HOST32_FLAGS} ${WARN})
target_link_libraries(host_tests PRIVATE flprog_host sim32 gtest32)
add_test(NAME host_tests COMMAND host_tests)
set_tests_properties(host_tests PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1")

# Simulated board, native, for the emulator.
add_library(sim64 STATIC ${SIM_SRC})
target_include_directories(sim64 PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(sim64 PRIVATE ${WARN} -O2 -g)

add_subdirectory(emu)
add_subdirectory(tools)
