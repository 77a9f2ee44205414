# The board build: freestanding C++17 for an ARMv6 core in ARM state.
set(BOARD_FLAGS -mcpu=arm1136j-s -marm -mfloat-abi=soft)
set(BOARD_CXX_FLAGS
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-use-cxa-atexit -fno-unwind-tables -fno-asynchronous-unwind-tables
    -fno-tree-loop-distribute-patterns -ffunction-sections -fdata-sections
    -O2 -g -Wall -Wextra -Werror)
set(LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/src/bld/link.ld)

add_library(flprog_objs OBJECT ${FIRMWARE_CXX} ${FIRMWARE_ASM} ${FIRMWARE_RT})
target_include_directories(flprog_objs PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(flprog_objs PUBLIC ${BOARD_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:${BOARD_CXX_FLAGS}>
    $<$<COMPILE_LANGUAGE:ASM>:-x assembler-with-cpp>)

# flprog_image(NAME SOURCES...): link one program image from the firmware
# objects plus the given sources, and make NAME.bin and NAME.map beside it.
function(flprog_image name)
    add_executable(${name}.elf ${ARGN} $<TARGET_OBJECTS:flprog_objs>)
    target_link_libraries(${name}.elf PRIVATE flprog_objs)
    target_link_options(${name}.elf PRIVATE ${BOARD_FLAGS} -nostdlib -nostartfiles
        -T ${LINKER_SCRIPT} -Wl,--gc-sections -Wl,-Map=${name}.map -Wl,--no-warn-rwx-segments)
    target_link_libraries(${name}.elf PRIVATE gcc)
    set_target_properties(${name}.elf PROPERTIES LINK_DEPENDS ${LINKER_SCRIPT})
    add_custom_command(TARGET ${name}.elf POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} -O binary ${name}.elf ${name}.bin
        COMMAND ${CMAKE_COMMAND} -DIMAGE=${name}.bin -P ${CMAKE_SOURCE_DIR}/cmake/check_image.cmake
        BYPRODUCTS ${name}.bin ${name}.map
        COMMENT "Making ${name}.bin and checking its head")
endfunction()

# The board bring-up image: start-up, caches, GPIO, console, interrupt
# controllers and timers, driven by a small test main.
flprog_image(bringup ${CMAKE_SOURCE_DIR}/tests/board/bringup_main.cpp)

# The clock test image: the clock/reset layer's read-outs on the console, for
# the emulator test that compares them with the host build's numbers.
flprog_image(clocktest ${CMAKE_SOURCE_DIR}/tests/board/clock_main.cpp)
