/*
 * Compares the terms and counts from tokenize, and the boundaries from word_break::segments, with
 * expected results. The case table is used twice: once case by case, and once from eight threads
 * whose results must equal those of a single thread. The segments are checked against Unicode's
 * own test data where it is installed in the matching version, and on a short string for the
 * alphanumeric flag.
 */
#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/fts_upkeep.h"
#include "store/word_break.h"

namespace kavrodb::store::fts_mod {
namespace {

// The language numbers run from 1 to 6 for English, Spanish, French, German, Italian and
// Portuguese, as the rows named after them show.
struct Case {
  const char* name;
  std::uint8_t language;
  std::string text;
  TermCounts expected;
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Built on first use, so no caller depends on the order of static initialisation. Several rows
// mark limits: a stem of 480 bytes is kept and one of 481 dropped, the ASCII spelling of "don't"
// is a stop word while the typographic one is counted, and U+0100 is lowered but keeps its macron.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"empty", 1, "", {}},
      {"punctuation_only", 1, " ,.;!? -- \t\n", {}},
      {"stop_words_only", 1, "The and OF it's", {}},
      {"three_cases_one_term", 1, "Run, RUN; run!", {{"run", 3}}},
      {"cedilla_folds_before_lowering", 1, "\u00c7a \u00e7a", {{"ca", 2}}},
      {"fold_then_lower", 1, "\u00c9T\u00c9", {{"ete", 1}}},
      {"ascii_apostrophe_stop_word", 1, "don't", {}},
      {"typographic_apostrophe_counted", 1, "don\u2019t", {{"don\u2019t", 1}}},
      {"decimal_number", 1, "3.14", {{"3.14", 1}}},
      {"grouped_number", 1, "1,000", {{"1,000", 1}}},
      {"multiplication_sign_splits", 1, "2\u00d73", {{"2", 1}, {"3", 1}}},
      {"stem_of_480_bytes_kept", 1, repeat('x', 480), {{repeat('x', 480), 1}}},
      {"stem_of_481_bytes_dropped", 1, repeat('x', 481), {}},
      {"french_ete_not_a_stop_word", 3, "\u00e9t\u00e9", {{"ete", 1}}},
      {"macron_not_folded", 1, "\u0100", {{"\u0101", 1}}},
      {"final_sigma", 1, "\u03a3\u0391\u03a3", {{"\u03c3\u03b1\u03c2", 1}}},
      {"english", 1, "the running dogs", {{"run", 1}, {"dog", 1}}},
      {"spanish", 2, "los gatos", {{"gat", 1}}},
      {"french", 3, "les chats", {{"chat", 1}}},
      {"german", 4, "die H\u00e4user", {{"haus", 1}}},
      {"italian", 5, "gli gatti", {{"gatt", 1}}},
      {"portuguese", 6, "os gatos", {{"gat", 1}}},
      {"italian_stop_words_match_single_words", 5, "il mio gatto", {{"gatt", 1}}},
  };
  return all;
}

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TokenizeCase : public ::testing::TestWithParam<Case> {};

TEST_P(TokenizeCase, Terms) {
  const Case& c = GetParam();
  EXPECT_EQ(tokenize(c.text, c.language), c.expected);
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Tokenizer, TokenizeCase, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tokenizer, SameTermsFromEightThreads) {
  std::vector<TermCounts> alone;
  for (const Case& c : cases()) alone.push_back(tokenize(c.text, c.language));
  std::vector<std::thread> threads;
  // One slot per thread, so the counters need no lock; they are read after the joins.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round)
        for (std::size_t i = 0; i < cases().size(); ++i)
          if (tokenize(cases()[i].text, cases()[i].language) != alone[i]) ++mismatches[t];
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(Tokenizer, IllFormedUtf8NeverFails) {
  // Holds two bytes that never occur in UTF-8, a lead byte without its continuation, and a
  // sequence cut off by the end of the text. The valid word between them must still be found.
  const std::string bad = "caf\xff\xfe \xc3 dogs \xe2\x80";
  TermCounts t = tokenize(bad, 1);
  EXPECT_EQ(t.count("dog"), 1u);
}

// Every line of the Unicode word-break test file of the installed
// unicode-data package, when its version is the one the table came from.
TEST(WordBreak, UnicodeTestFile) {
  const char* path = "/usr/share/unicode/auxiliary/WordBreakTest.txt";
  std::ifstream in(path);
  if (!in) GTEST_SKIP() << path << " is missing (package unicode-data)";
  std::string line;
  std::getline(in, line);
  const std::string version(word_break::table_unicode_version());
  // The dash and the suffix around the version keep it from matching a part of a longer one.
  if (line.find("-" + version + ".txt") == std::string::npos)
    GTEST_SKIP() << "installed test file is \"" << line << "\", the table is Unicode " << version;
  int checked = 0;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string tok;
    std::string text;
    std::vector<std::size_t> expected;
    while (fields >> tok) {
      // A division sign marks a boundary, a multiplication sign its absence, and other fields are
      // hex code points. Offsets count UTF-8 bytes: boundary, 0061, boundary, 0020, boundary gives
      // 0, 1, 2.
      if (tok == "\u00f7") expected.push_back(text.size());
      else if (tok != "\u00d7")
        icu::UnicodeString(static_cast<UChar32>(std::stoul(tok, nullptr, 16))).toUTF8String(text);
    }
    if (text.empty()) continue;
    std::vector<std::size_t> got;
    for (const auto& seg : word_break::segments(text)) got.push_back(seg.begin);
    // The test data also marks the end of the text, which no segment begins at.
    got.push_back(text.size());
    EXPECT_EQ(got, expected) << line;
    ++checked;
  }
  // Without this, a file with no usable lines would pass.
  EXPECT_GT(checked, 1000);
}

TEST(WordBreak, SegmentsFlagAlphanumerics) {
  const std::string text = "ab, 12 \u00bd!";  // U+00BD is No
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& s : word_break::segments(text))
    got.emplace_back(text.substr(s.begin, s.end - s.begin), s.alnum);
  const std::vector<std::pair<std::string, bool>> expected = {
      {"ab", true}, {",", false}, {" ", false}, {"12", true}, {" ", false}, {"\u00bd", true}, {"!", false}};
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace kavrodb::store::fts_mod
