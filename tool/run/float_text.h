// The text of a 32-bit float that reads back as the same four bytes, NaNs
// included: a NaN is "nan" (0x7FC00000) or "-nan" (0xFFC00000), otherwise
// "nan(0x%x)" or "-nan(0x%x)" with the low 23 bits, the quiet bit among them
// (0x7F800001 is "nan(0x1)", 0xFFFFFFFF "-nan(0x7fffff)").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vkz {

// The shortest text that reads back as the float with these bits.
std::string float_text(uint32_t bits);

// Reads a NaN text: an optional sign, "nan" in any case, then nothing, "()",
// or "(PAYLOAD)" with PAYLOAD decimal or hexadecimal (0x) in 1 ... 0x7FFFFF.
// The C library's reading of these is not used: it cannot make a signalling
// NaN and differs between systems.
enum class nan_text {
  not_nan,  // no NaN text: a sign and "nan" do not start it
  read,     // `bits` holds the NaN
  invalid,  // starts like a NaN, but is not one of the forms above
};
nan_text read_nan_text(std::string_view text, uint32_t* bits);

}  // namespace vkz

