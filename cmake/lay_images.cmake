# Lay a firmware set into the program image, behind the code of the program
# linked without images.
#   cmake -DNM=nm -DELF=empty.elf -DTOOL=flprog-image -DDIR=out -DALIGN=2048
#         -DIMAGES="name=file|name=file" -P lay_images.cmake
# Writes DIR/images.bin, DIR/table.bin, DIR/manifest.txt, and DIR/check.ld,
# which makes the final link fail unless the images start where they were
# laid out to start.
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read the symbols of ${ELF}")
endif()

function(symbol name out)
    if(NOT symbols MATCHES "([0-9a-fA-F]+) [A-Za-z] ${name}\n")
        message(FATAL_ERROR "${ELF} has no symbol ${name}")
    endif()
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# Where the images go, and where the program's memory ends without them.
symbol(__firmware_images start)
symbol(__pagetables_end end)

string(REPLACE "|" ";" images "${IMAGES}")
execute_process(
    COMMAND ${TOOL} lay --start 0x${start} --end 0x${end} --align ${ALIGN}
            --images ${DIR}/images.bin --table ${DIR}/table.bin
            --manifest ${DIR}/manifest.txt ${images}
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the firmware set for ${DIR} was not laid in")
endif()
file(WRITE ${DIR}/check.ld
    "ASSERT(__firmware_images == 0x${start}, \"the firmware images moved since they were laid out\")\n")
