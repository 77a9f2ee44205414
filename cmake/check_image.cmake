# Check the head words of a raw program image and its length: the agent
# relies on them, and loads an image only when it is exactly as long as the
# head's zero-initialised data word (0x1a0) says.
#   cmake -DIMAGE=file.bin -P check_image.cmake
file(SIZE ${IMAGE} size)
if(size LESS 480)
    message(FATAL_ERROR "${IMAGE}: ${size} bytes, shorter than the 0x1e0-byte image head")
endif()

function(word_at offset out)
    file(READ ${IMAGE} hex OFFSET ${offset} LIMIT 4 HEX)
    string(SUBSTRING ${hex} 0 2 b0)
    string(SUBSTRING ${hex} 2 2 b1)
    string(SUBSTRING ${hex} 4 2 b2)
    string(SUBSTRING ${hex} 6 2 b3)
    set(${out} "${b3}${b2}${b1}${b0}" PARENT_SCOPE)
endfunction()

foreach(check "64;ca8c0000;result-block address" "80;ca8d0000;command-block address"
              "412;c8000000;load address")
    list(GET check 0 offset)
    list(GET check 1 want)
    list(GET check 2 what)
    word_at(${offset} got)
    if(NOT got STREQUAL want)
        message(FATAL_ERROR "${IMAGE}: ${what} word at offset ${offset} is 0x${got}, want 0x${want}")
    endif()
endforeach()

# The image runs from the load address up to the 4 KB boundary where its
# zero-initialised data begins (the linker script pads it there).
word_at(416 bss)
math(EXPR want "0x${bss} - 0xc8000000" OUTPUT_FORMAT DECIMAL)
if(NOT size EQUAL want)
    message(FATAL_ERROR "${IMAGE}: ${size} bytes, but its zero-initialised data word at offset 416 "
                        "(0x${bss}) gives ${want}")
endif()
