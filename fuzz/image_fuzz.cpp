// An embedded firmware image as the program image carries it: the 256-byte
// header and its body, the whole input being the embedded length. The
// validation must stay inside those bytes whatever the header says, and the
// header print must take only the header.
#include <cstddef>
#include <cstdint>

#include "engine/firmfl.h"
#include "engine/flprog.h"
#include "fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::BoardRun run;
    const u8* image = data;
    const u32 embedded = static_cast<u32>(size);
    const int code = flprog_validate_image(image, embedded);
    fuzz::check(code == FLPROG_OK || code == FLPROG_ERR_MAGIC || code == FLPROG_ERR_LENGTH ||
                    code == FLPROG_ERR_CRC || code == FLPROG_ERR_VER_NUM ||
                    code == FLPROG_ERR_VER_DATE,
                "validation returned a code it does not give");
    // The update sequence prints the header of every slot that holds one.
    if (embedded >= IMAGE_HEADER_SIZE) output_header(image, static_cast<int>(embedded));
    return 0;
}
