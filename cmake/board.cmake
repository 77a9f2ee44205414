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

# ---- the program images -----------------------------------------------------
#
# The real program: the update sequence (main) over the firmware images the
# image carries. The images and their layout table lie behind the code and
# read-only data, so where they start depends on the code's size: the
# program is first linked with an empty set (flprog_empty, itself a valid
# program that finds no image), flprog-image then lays each set out from the
# end of that program's code, and the final link puts the set there; a
# linker check makes that link fail if the images would start elsewhere.

# The image tool, built natively for this step.
include(ExternalProject)
set(TOOLS_DIR ${CMAKE_BINARY_DIR}/tools)
set(IMAGE_TOOL ${TOOLS_DIR}/flprog-image)
ExternalProject_Add(image_tools
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools
    BINARY_DIR ${TOOLS_DIR}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${IMAGE_TOOL})

find_program(BOARD_NM NAMES arm-none-eabi-nm REQUIRED)

# The update sequence, compiled once for every program image.
add_library(flprog_main_obj OBJECT ${ENGINE_MAIN})
target_link_libraries(flprog_main_obj PRIVATE flprog_objs)

# firmware_set_object(NAME DIR): the object that carries DIR/images.bin and
# DIR/table.bin into a link.
function(firmware_set_object name dir)
    set(SET_DIR ${dir})
    configure_file(${CMAKE_SOURCE_DIR}/cmake/firmware_set.S.in ${dir}/firmware_set.S @ONLY)
    set_source_files_properties(${dir}/firmware_set.S PROPERTIES
        LANGUAGE ASM OBJECT_DEPENDS "${dir}/images.bin;${dir}/table.bin")
    add_custom_target(${name}_set_files DEPENDS ${dir}/images.bin ${dir}/table.bin)
    add_library(${name}_set OBJECT ${dir}/firmware_set.S)
    target_compile_options(${name}_set PRIVATE ${BOARD_FLAGS})
    add_dependencies(${name}_set ${name}_set_files)
endfunction()

# The program without firmware images: an empty set, only the table.
set(EMPTY_SET ${CMAKE_BINARY_DIR}/set-empty)
add_custom_command(OUTPUT ${EMPTY_SET}/images.bin ${EMPTY_SET}/table.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${EMPTY_SET}
    COMMAND ${IMAGE_TOOL} lay --images ${EMPTY_SET}/images.bin --table ${EMPTY_SET}/table.bin
    DEPENDS image_tools ${IMAGE_TOOL}
    COMMENT "Making the empty firmware set")
firmware_set_object(flprog_empty ${EMPTY_SET})
flprog_image(flprog_empty $<TARGET_OBJECTS:flprog_main_obj> $<TARGET_OBJECTS:flprog_empty_set>)

# flprog_program(NAME ALIGN NAME=IMAGE...): the program image NAME.bin with
# the given firmware images, each on an ALIGN-byte boundary from the load
# base. NAME.layout lists where every image and the table lie.
function(flprog_program name align)
    set(dir ${CMAKE_BINARY_DIR}/set-${name})
    set(files)
    set(pairs)
    foreach(arg IN LISTS ARGN)
        if(NOT arg MATCHES "^([^=]*)=(.+)$")
            message(FATAL_ERROR "${name}: '${arg}' is not NAME=IMAGE")
        endif()
        # Relative paths are taken from the top of the source tree, where
        # `make` runs.
        get_filename_component(file "${CMAKE_MATCH_2}" ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
        list(APPEND files ${file})
        list(APPEND pairs "${CMAKE_MATCH_1}=${file}")
    endforeach()
    string(REPLACE ";" "|" images "${pairs}")
    add_custom_command(OUTPUT ${dir}/images.bin ${dir}/table.bin ${dir}/check.ld ${dir}/manifest.txt
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${CMAKE_COMMAND} -DNM=${BOARD_NM} -DELF=$<TARGET_FILE:flprog_empty.elf>
                -DTOOL=${IMAGE_TOOL} -DDIR=${dir} -DALIGN=${align} -DIMAGES=${images}
                -P ${CMAKE_SOURCE_DIR}/cmake/lay_images.cmake
        COMMAND ${CMAKE_COMMAND} -E copy ${dir}/manifest.txt ${CMAKE_BINARY_DIR}/${name}.layout
        DEPENDS flprog_empty.elf image_tools ${IMAGE_TOOL} ${files}
                ${CMAKE_SOURCE_DIR}/cmake/lay_images.cmake
        COMMENT "Laying the firmware set into ${name}"
        VERBATIM)
    firmware_set_object(${name} ${dir})
    flprog_image(${name} $<TARGET_OBJECTS:flprog_main_obj> $<TARGET_OBJECTS:${name}_set>)
    target_link_options(${name}.elf PRIVATE -Wl,${dir}/check.ld)
    set_property(TARGET ${name}.elf APPEND PROPERTY LINK_DEPENDS ${dir}/check.ld)
endfunction()

# firmware_set(SET DIR NAMES...): the generated set SET (see sample_set.cmake)
# in DIR, one image per name; the NAME=IMAGE list goes to the variable
# named SET_IMAGES.
function(firmware_set set dir)
    set(outputs)
    set(pairs)
    foreach(part IN LISTS ARGN)
        list(APPEND outputs ${dir}/${part}.img)
        list(APPEND pairs ${part}=${dir}/${part}.img)
    endforeach()
    add_custom_command(OUTPUT ${outputs}
        COMMAND ${CMAKE_COMMAND} -DTOOL=${IMAGE_TOOL} -DSET=${set} -DOUT=${dir}
                -P ${CMAKE_SOURCE_DIR}/cmake/sample_set.cmake
        DEPENDS image_tools ${IMAGE_TOOL} ${CMAKE_SOURCE_DIR}/cmake/sample_set.cmake
        COMMENT "Making the ${set} firmware set")
    set(${set}_IMAGES ${pairs} PARENT_SCOPE)
endfunction()

# The program image that `make run` runs: the sample set, or the images a
# firmware engineer names with -DFLPROG_IMAGES="bld=/path/bld.img;pri=...".
# Those are checked here (cmake/image_args.cmake), so that an unknown
# partition or a missing file stops the configuration with its own line.
set(FLPROG_IMAGES "" CACHE STRING "NAME=IMAGE pairs to lay into flprog.bin (default: the sample set)")
firmware_set(sample ${CMAKE_BINARY_DIR}/sample bst bld hal pri sec dsp rom swp)
if(FLPROG_IMAGES)
    include(${CMAKE_SOURCE_DIR}/cmake/image_args.cmake)
    flprog_check_images(error pairs files ${CMAKE_SOURCE_DIR} ${FLPROG_IMAGES})
    if(error)
        message(FATAL_ERROR "${error}")
    endif()
    flprog_program(flprog 2048 ${pairs})
else()
    flprog_program(flprog 2048 ${sample_IMAGES})
endif()

# For the emulator tests: small images of odd lengths laid back to back, so
# that headers sit at odd addresses.
firmware_set(odd ${CMAKE_BINARY_DIR}/odd bst bld hal pri dsp swp)
flprog_program(flprog_odd 1 ${odd_IMAGES})
