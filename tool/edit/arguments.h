// Strict parsing of the patch commands' numeric arguments. An argument is
// valid only if the whole of it is a number in range: leading white space is
// allowed, trailing text is not.
#pragma once

#include <cstdint>

namespace vkz {

// 0 ... 4294967295, decimal or hexadecimal with a 0x or 0X prefix.
bool parse_offset(const char* text, uint32_t* offset);

// A signed 32-bit count, decimal or hexadecimal; 0 or less means no values.
bool parse_count(const char* text, int32_t* count);

// The four bytes of a signed or unsigned 32-bit number: decimal
// -2147483648 ... 4294967295, or hexadecimal up to 0xFFFFFFFF.
bool parse_uint_value(const char* text, uint32_t* bits);

// The four bytes of a float: anything strtof reads whole in the C locale
// (1.5, -2e3, inf, 0x1p-3) that rounds to a float, a finite value that
// overflows the float range excepted; and every NaN text of
// tool/float_text.h, to its exact bits.
bool parse_float_value(const char* text, uint32_t* bits);

}  // namespace vkz

