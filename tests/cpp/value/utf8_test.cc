/*
 * Runs a table of byte strings through utf8_fault and checks where the first fault lies and how
 * long it is, and that valid_utf8 gives the matching yes or no. Runs of 'a' in front of the faulty
 * bytes move them to the end, the start or the tail of an 8-byte word.
 */
#include <gtest/gtest.h>

#include <string>

#include "value/utf8.h"

namespace kavrodb::value {
namespace {

struct FaultCase {
  const char* name;
  std::string text;
  std::optional<Utf8Fault> fault;  // none: well-formed
};

class Utf8FaultTest : public ::testing::TestWithParam<FaultCase> {};

// The first fault and its length, wherever it stands against the word-sized
// runs of ASCII the scan skips, and the well-formed texts around it.
TEST_P(Utf8FaultTest, FirstFault) {
  const FaultCase& c = GetParam();
  const auto got = utf8_fault(c.text);
  // Stops the test on a mismatch, since the lines below dereference c.fault whenever a fault was
  // found.
  ASSERT_EQ(got.has_value(), c.fault.has_value());
  EXPECT_EQ(valid_utf8(c.text), !c.fault.has_value());
  if (!got) return;
  // The offset counts bytes, not characters: 3 letters, a two-byte character and 6 letters put the
  // fault at 11.
  EXPECT_EQ(got->valid_up_to, c.fault->valid_up_to);
  // The length covers the bytes that could still begin a character: E2 82 before 'A' gives 2. Zero
  // means the text ended inside a character, as with F0 90 80 at the end.
  EXPECT_EQ(got->error_len, c.fault->error_len);
}

std::string ascii(std::size_t n) { return std::string(n, 'a'); }

// Literals such as "\x82" "A" are split because 'A' is a hex digit and would join the escape. Row
// names become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8FaultTest,
    ::testing::Values(
        FaultCase{"empty", "", std::nullopt},
        FaultCase{"ascii_words_and_tail", ascii(19), std::nullopt},
        FaultCase{"every_length",
                  ascii(9) + "\xc3\xbf" + ascii(8) + "\xe2\x82\xac\xf0\x9f\x98\x80" + ascii(3), std::nullopt},
        FaultCase{"last_byte_of_first_word", ascii(7) + "\xff" + ascii(8), Utf8Fault{7, 1}},
        FaultCase{"first_byte_of_second_word", ascii(8) + "\x80" + ascii(7), Utf8Fault{8, 1}},
        FaultCase{"alone_after_a_word", ascii(8) + "\x80", Utf8Fault{8, 1}},
        FaultCase{"tail_after_words", ascii(17) + "\xc0\x80", Utf8Fault{17, 1}},
        FaultCase{"after_a_character", ascii(3) + "\xc3\xbf" + ascii(6) + "\xfe", Utf8Fault{11, 1}},
        FaultCase{"surrogate", ascii(8) + "\xed\xa0\x80", Utf8Fault{8, 1}},
        FaultCase{"overlong_three", "\xe0\x9f\xbf", Utf8Fault{0, 1}},
        FaultCase{"above_max", "\xf4\x90\x80\x80", Utf8Fault{0, 1}},
        FaultCase{"bad_second_continuation", "\xe2\x82" "A", Utf8Fault{0, 2}},
        FaultCase{"bad_third_continuation", ascii(16) + "\xf0\x90\x80" "A", Utf8Fault{16, 3}},
        FaultCase{"cut_short", ascii(10) + "\xf0\x90\x80", Utf8Fault{10, 0}},
        FaultCase{"cut_short_bad_before_end", "\xe2" "A", Utf8Fault{0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrodb::value
