// The JSON pieces: strings that are valid UTF-8 and safe on a terminal
// whatever their bytes, names with their bytes beside them when those are
// not UTF-8, and float values.
#include "tool/run/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vkz {
namespace {

TEST(json_text_test, StringsAreValidUtf8AndEscapeWhatATerminalWouldObey) {
  const struct {
    std::string bytes;
    std::string written;
    bool valid;
  } cases[] = {
      {"", "\"\"", true},
      {"units/tank.bin", "\"units/tank.bin\"", true},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", true},
      {"\n\t\r\b\f", "\"\\n\\t\\r\\b\\f\"", true},
      {std::string("\x01\x1B\x7F", 3), "\"\\u0001\\u001b\\u007f\"", true},
      // C1 controls (U+0080 ... U+009F) are escaped; U+00A0 on is as it is.
      {"\xC2\x80\xC2\x9B\xC2\xA0", "\"\\u0080\\u009b\xC2\xA0\"", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
       true},
      // Each maximal part of what is not UTF-8 is one U+FFFD.
      {"a\x9B" "b", "\"a\xEF\xBF\xBD" "b\"", false},
      {"\xFF", "\"\xEF\xBF\xBD\"", false},
      {"\xE2\x82", "\"\xEF\xBF\xBD\"", false},
      {"\xE2\x82x", "\"\xEF\xBF\xBDx\"", false},
      {"\xF0\x9F\x98", "\"\xEF\xBF\xBD\"", false},
      // Overlong forms, surrogates and what lies past U+10FFFF: a U+FFFD a byte.
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
      {"\xE0\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    std::string out = "[";
    EXPECT_EQ(append_json_string(out, c.bytes), c.valid);
    EXPECT_EQ(out, "[" + c.written);
  }
}

TEST(json_text_test, ANameThatIsNotUtf8HasItsBytesBesideIt) {
  std::string out;
  append_json_name(out, "maps/caf\xC3\xA9");
  EXPECT_EQ(out, "\"name\":\"maps/caf\xC3\xA9\"");
  out.clear();
  append_json_name(out, "not\xFFutf8\x9B");
  EXPECT_EQ(out, "\"name\":\"not\xEF\xBF\xBDutf8\xEF\xBF\xBD\",\"name_bytes\":\"6e6f74ff757466389b\"");
}

TEST(json_text_test, FloatsAreNumbersButInfinitiesAndNaNs) {
  const struct {
    uint32_t bits;
    const char* written;
  } cases[] = {
      {0x3FC00000u, "1.5"},          {0x437A0000u, "250"},
      {0x00000001u, "1e-45"},        {0x7F7FFFFFu, "3.4028235e+38"},
      {0x00000000u, "0"},            {0x80000000u, "-0.0"},
      {0x7F800000u, "\"inf\""},      {0xFF800000u, "\"-inf\""},
      {0x7FC00000u, "\"nan\""},      {0x7F800001u, "\"nan(0x1)\""},
      {0xFFFFFFFFu, "\"-nan(0x7fffff)\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_float(out, c.bits);
    EXPECT_EQ(out, c.written) << std::hex << c.bits;
  }
  std::string number;
  append_json_number(number, 18446744073709551615ull);
  EXPECT_EQ(number, "18446744073709551615");
}

}  // namespace
}  // namespace vkz
