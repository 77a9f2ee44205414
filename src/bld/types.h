// Fixed-width integer names used throughout the program.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Shortens the exact-width integer names and rejects unsuitable targets at compile time.
typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

static_assert(sizeof(void*) == 4, "the program assumes 32-bit pointers");
// Separate from the pointer check: LLP64 has 4-byte longs but 8-byte pointers.
static_assert(sizeof(long) == 4, "the program assumes 32-bit longs");
