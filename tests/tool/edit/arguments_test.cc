/*
 * Runs tables of texts through the offset, count, uint and float parsers and checks both the
 * returned bool and the result variable, so a refusal must also leave the variable alone. Each
 * integer text goes to three parsers at once, which agree on syntax and differ only in range.
 * Float results are compared as 32-bit patterns, since a NaN compares unequal even to itself. The
 * last test ties float_text to parse_float_value: what one prints, the other must read back to the
 * same bits.
 */
#include "tool/edit/arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "tool/run/float_text.h"

namespace vkz {
namespace {

// An argument and what each integer parser makes of it; nullopt where it is
// refused.
struct integer_case {
  const char* text;
  // Zero to 4294967295; a minus sign passes only in "-0".
  std::optional<uint32_t> offset;
  // The signed 32-bit range; "0x80000000" is refused, not wrapped to a negative.
  std::optional<int32_t> count;
  // Both ranges together, -2147483648 to 4294967295, with negatives kept as two's complement: "-1"
  // gives 0xFFFFFFFF.
  std::optional<uint32_t> bits;
};

constexpr std::nullopt_t no = std::nullopt;

// Leading whitespace is skipped but trailing whitespace refuses the text. A leading zero does not
// mean octal, and long runs of zeros are fine, so length alone cannot decide overflow.
const integer_case integer_cases[] = {
    {"0", 0u, 0, 0u},
    {"42", 42u, 42, 42u},
    {"+7", 7u, 7, 7u},
    {"-0", 0u, 0, 0u},
    {"-1", no, -1, 0xFFFFFFFFu},
    {" \t\n\v\f\r12", 12u, 12, 12u},
    {"000000000000000000000000000009", 9u, 9, 9u},
    {"0x1f", 0x1Fu, 0x1F, 0x1Fu},
    {"0XaB", 0xABu, 0xAB, 0xABu},
    {"0x0000000000000000000000000001", 1u, 1, 1u},
    {"2147483647", 2147483647u, INT32_MAX, 2147483647u},
    {"2147483648", 2147483648u, no, 2147483648u},
    {"0x7FFFFFFF", 0x7FFFFFFFu, INT32_MAX, 0x7FFFFFFFu},
    {"0x80000000", 0x80000000u, no, 0x80000000u},
    {"-2147483648", no, INT32_MIN, 0x80000000u},
    {"-2147483649", no, no, no},
    {"4294967295", UINT32_MAX, no, UINT32_MAX},
    {"0xFFFFFFFF", UINT32_MAX, no, UINT32_MAX},
    {"4294967296", no, no, no},
    {"0x100000000", no, no, no},
    {"99999999999999999999999999", no, no, no},
    {"", no, no, no},
    {"   ", no, no, no},
    {"+", no, no, no},
    {"-", no, no, no},
    {"0x", no, no, no},
    {"12 ", no, no, no},
    {"1 2", no, no, no},
    {"12a", no, no, no},
    {"0x1g", no, no, no},
    {"+-1", no, no, no},
    {"-0x1", no, no, no},
    {"0x-1", no, no, no},
    {"0x+1", no, no, no},
    {"1e3", no, no, no},
    {"1.0", no, no, no},
};

TEST(arguments_test, IntegerParsersTakeWholeNumbersInRange) {
  for (const integer_case& test : integer_cases) {
    SCOPED_TRACE(std::string("\"") + test.text + "\"");
    // No row expects 12345, so a parser that stored 0, or the 12 of "12a", before refusing would
    // be caught.
    uint32_t offset = 12345;
    int32_t count = 12345;
    uint32_t bits = 12345;
    EXPECT_EQ(parse_offset(test.text, &offset), test.offset.has_value());
    EXPECT_EQ(parse_count(test.text, &count), test.count.has_value());
    EXPECT_EQ(parse_uint_value(test.text, &bits), test.bits.has_value());
    // A refused argument leaves the result as it was.
    EXPECT_EQ(offset, test.offset.value_or(12345));
    EXPECT_EQ(count, test.count.value_or(12345));
    EXPECT_EQ(bits, test.bits.value_or(12345));
  }
  uint32_t unsigned_result = 0;
  int32_t signed_result = 0;
  EXPECT_FALSE(parse_offset(nullptr, &unsigned_result));
  EXPECT_FALSE(parse_count(nullptr, &signed_result));
  EXPECT_FALSE(parse_uint_value(nullptr, &unsigned_result));
}

struct float_case {
  const char* text;
  std::optional<float> value;
};

// The limit is float's, not double's: "1e39" fits a double but is refused, while "1e-50" rounds to
// 0 and "inf" is taken as written.
const float_case float_cases[] = {
    {"1.5", 1.5f},
    {"-2e3", -2000.0f},
    {"  0.25", 0.25f},
    {"0x1p-3", 0.125f},
    {"3.4028235e38", 3.4028235e38f},
    {"1e-50", 0.0f},
    {"inf", INFINITY},
    {"-INF", -INFINITY},
    {"1e39", no},
    {"-1e39", no},
    {"", no},
    {"  ", no},
    {"1.5 ", no},
    {"1.5f", no},
    {"abc", no},
};

// Copies the representation, so 0.0 and -0.0 also differ when compared.
uint32_t bits_of(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST(arguments_test, FloatParserTakesWhatRoundsToAFloat) {
  for (const float_case& test : float_cases) {
    SCOPED_TRACE(std::string("\"") + test.text + "\"");
    uint32_t bits = 7;
    EXPECT_EQ(parse_float_value(test.text, &bits), test.value.has_value());
    EXPECT_EQ(bits, test.value.has_value() ? bits_of(*test.value) : 7u);
  }
  uint32_t bits = 0;
  EXPECT_FALSE(parse_float_value(nullptr, &bits));
}

// NaN texts are read to their exact bits, signalling NaNs included, the same
// on every system; a text that starts like a NaN but is none is refused.
TEST(arguments_test, FloatParserReadsNanTextsToTheirBits) {
  // The number in parentheses is the whole 23-bit fraction, quiet bit 0x400000 included:
  // "nan(0x1)" gives 0x7F800001. Zero is refused because that pattern is infinity, and 0x800000
  // because it needs a 24th bit.
  const struct {
    const char* text;
    std::optional<uint32_t> bits;
  } cases[] = {
      {"nan", 0x7FC00000u},          {"-nan", 0xFFC00000u},
      {"+nan", 0x7FC00000u},         {" NaN", 0x7FC00000u},
      {"nan()", 0x7FC00000u},        {"nan(0x1)", 0x7F800001u},
      {"nan(0x400001)", 0x7FC00001u}, {"-nan(0x7fffff)", 0xFFFFFFFFu},
      {"NAN(0X7FFFFF)", 0x7FFFFFFFu}, {"nan(5)", 0x7F800005u},
      {"nan(0x400000)", 0x7FC00000u}, {"nan(0)", std::nullopt},
      {"nan(0x0)", std::nullopt},    {"nan(0x800000)", std::nullopt},
      {"nan(abc)", std::nullopt},    {"nan(0x1", std::nullopt},
      {"nan(-1)", std::nullopt},     {"nanx", std::nullopt},
      {"nan(0x1) ", std::nullopt},   {"--nan", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    uint32_t bits = 7;
    EXPECT_EQ(parse_float_value(test.text, &bits), test.bits.has_value());
    EXPECT_EQ(bits, test.bits.value_or(7u));
  }
}

// Every NaN prints with its bits, and reads back to them.
TEST(arguments_test, NanTextsRoundTrip) {
  // A fraction of exactly 0x400000 prints as plain "nan"; other NaN fractions are spelled out in
  // hex.
  const struct {
    uint32_t bits;
    const char* text;
  } cases[] = {
      {0x7FC00000u, "nan"},           {0xFFC00000u, "-nan"},
      {0x7FC00001u, "nan(0x400001)"}, {0x7F800001u, "nan(0x1)"},
      {0xFFFFFFFFu, "-nan(0x7fffff)"}, {0x7FFFFFFFu, "nan(0x7fffff)"},
      {0xFF800001u, "-nan(0x1)"},     {0x7FA00000u, "nan(0x200000)"},
      {0x7F800000u, "inf"},           {0xFF800000u, "-inf"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(float_text(test.bits), test.text);
    uint32_t bits = 0;
    ASSERT_TRUE(parse_float_value(test.text, &bits));
    EXPECT_EQ(bits, test.bits);
  }
  // Starts at 1, as fraction 0 is infinity, and samples 1695 fractions on both sides of the quiet
  // bit, each with either sign.
  for (uint32_t fraction = 1; fraction <= 0x7FFFFFu; fraction += 0x1357) {
    for (const uint32_t bits : {0x7F800000u | fraction, 0xFF800000u | fraction}) {
      uint32_t again = 0;
      ASSERT_TRUE(parse_float_value(float_text(bits).c_str(), &again)) << float_text(bits);
      EXPECT_EQ(again, bits);
    }
  }
}

}  // namespace
}  // namespace vkz
