/*
 * Splits UTF-8 text into segments by the Unicode word boundary rules, whose numbers stand beside
 * the tests. The text is first decoded into characters with a class, flags and byte offset; helper
 * arrays then record what lies before and after once ignorable characters are passed over. A last
 * pass asks at each character whether a break precedes it and closes a segment there. The segments
 * cover the text without gaps, and each says whether it holds an alphanumeric character.
 */
#include "store/word_break.h"

#include <algorithm>
#include <array>

#include "store/word_break_table.h"

namespace kavrodb::store::word_break {
namespace {

CharInfo search_table(char32_t cp) {
  // Needs kTable sorted by `first` with no overlaps. With ranges 10-20 and 30-40, 25 finds the
  // second; the step back lands on 10-20, whose end is below 25, so the default is returned.
  auto it = std::upper_bound(std::begin(kTable), std::end(kTable), cp,
                             [](char32_t c, const CharRange& r) { return c < r.first; });
  if (it == std::begin(kTable)) return {};
  --it;
  if (cp > it->last) return {};
  return {it->cls, it->flags};
}

// Decodes one character at `p` (before `end`); returns its length, or 0 for a
// byte that does not start a well-formed sequence.
std::size_t decode(const unsigned char* p, const unsigned char* end, char32_t& cp) {
  const unsigned char b = p[0];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((b & 0xE0) == 0xC0) len = 2, cp = b & 0x1F, min = 0x80;
  else if ((b & 0xF0) == 0xE0) len = 3, cp = b & 0x0F, min = 0x800;
  else if ((b & 0xF8) == 0xF0) len = 4, cp = b & 0x07, min = 0x10000;
  else return 0;
  // Tested before the continuation bytes are read, so a sequence cut off by the end of the text is
  // not read past it.
  if (static_cast<std::size_t>(end - p) < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // `min` rejects overlong forms: c0 80 decodes to 0, which is below 0x80. Surrogates and values
  // above 0x10FFFF are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

struct Char {
  Wb cls;
  std::uint8_t flags;
  std::uint32_t offset;
};

bool ignorable(Wb c) { return c == Wb::Extend || c == Wb::Format || c == Wb::ZWJ; }
bool ahletter(Wb c) { return c == Wb::ALetter || c == Wb::Hebrew_Letter; }
bool mid_num_let_q(Wb c) { return c == Wb::MidNumLet || c == Wb::Single_Quote; }
bool newline_like(Wb c) { return c == Wb::CR || c == Wb::LF || c == Wb::Newline; }

}  // namespace

CharInfo lookup(char32_t cp) {
  // Filled once, on first use, so that common characters avoid the binary search.
  static const std::array<CharInfo, 256> latin1 = [] {
    std::array<CharInfo, 256> t{};
    for (char32_t c = 0; c < 256; ++c) t[c] = search_table(c);
    return t;
  }();
  return cp < 256 ? latin1[cp] : search_table(cp);
}

std::string_view table_unicode_version() { return kTableUnicodeVersion; }

std::vector<Segment> segments(std::string_view text) {
  std::vector<Segment> out;
  if (text.empty()) return out;
  // Characters with their classes.
  std::vector<Char> c;
  // A character takes at least one byte, so this is enough for the whole loop.
  c.reserve(text.size());
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  for (const unsigned char* p = begin; p < end;) {
    char32_t cp = 0;
    std::size_t len = decode(p, end, cp);
    // A malformed byte gets the default class and advances by one, so it still belongs to a
    // segment and decoding resumes right after it.
    CharInfo info = len ? lookup(cp) : CharInfo{};
    c.push_back({info.cls, info.flags, static_cast<std::uint32_t>(p - begin)});
    p += len ? len : 1;
  }
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(c.size());
  auto cls = [&](std::ptrdiff_t i) { return c[static_cast<std::size_t>(i)].cls; };

  // eff[i]: the character that stands for the sequence ending at i once
  // Extend, Format and ZWJ are absorbed into what precedes them; -1 when they
  // follow the start of text or a line break, so no later rule sees them.
  std::vector<std::ptrdiff_t> eff(c.size()), next(c.size()), ri_run(c.size(), 0);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    // For "a", a combining accent and "b" this gives 0, 0, 2, so the accent is seen as the "a"
    // before it and the letters stay joined.
    if (!ignorable(cls(i))) eff[i] = i;
    else if (i == 0 || eff[i - 1] < 0 || newline_like(cls(eff[i - 1]))) eff[i] = -1;
    else eff[i] = eff[i - 1];
    if (cls(i) == Wb::Regional_Indicator && eff[i] == i) {
      const std::ptrdiff_t p = i > 0 ? eff[i - 1] : -1;
      // Position within a run of regional indicators: four in a row get 1, 2, 3, 4. An odd number
      // before a boundary means a pair is still open.
      ri_run[i] = 1 + (p >= 0 && cls(p) == Wb::Regional_Indicator ? ri_run[p] : 0);
    }
  }
  // next[i]: the first character after i that is not Extend, Format or ZWJ.
  for (std::ptrdiff_t i = n - 1, nx = -1; i >= 0; --i) {
    next[i] = nx;
    if (!ignorable(cls(i))) nx = i;
  }

  auto breaks_before = [&](std::ptrdiff_t i) -> bool {
    const Wb a = cls(i - 1), b = cls(i);
    // The order matters: the tests down to WB4 look at direct neighbours, and those after it use
    // `p`, `pp` and `nn`, which pass over ignorable characters.
    if (a == Wb::CR && b == Wb::LF) return false;                                         // WB3
    if (newline_like(a) || newline_like(b)) return true;                                  // WB3a, WB3b
    if (a == Wb::ZWJ && (c[i].flags & kPictographic)) return false;                       // WB3c
    if (a == Wb::WSegSpace && b == Wb::WSegSpace) return false;                           // WB3d
    if (ignorable(b)) return false;                                                       // WB4
    const std::ptrdiff_t k = eff[i - 1];
    if (k < 0) return true;
    const Wb p = cls(k);
    const Wb pp = k > 0 && eff[k - 1] >= 0 ? cls(eff[k - 1]) : Wb::Other;
    const Wb nn = next[i] >= 0 ? cls(next[i]) : Wb::Other;
    if (ahletter(p) && ahletter(b)) return false;                                         // WB5
    // In "can't" the quote has letters on both sides: this rule joins it to the "n", and the next
    // one joins the "t" to it. In "can' " no letter follows, so a break comes before the quote.
    if (ahletter(p) && (b == Wb::MidLetter || mid_num_let_q(b)) && ahletter(nn)) return false;   // WB6
    if ((p == Wb::MidLetter || mid_num_let_q(p)) && ahletter(b) && ahletter(pp)) return false;   // WB7
    if (p == Wb::Hebrew_Letter && b == Wb::Single_Quote) return false;                    // WB7a
    if (p == Wb::Hebrew_Letter && b == Wb::Double_Quote && nn == Wb::Hebrew_Letter) return false;  // WB7b
    if (p == Wb::Double_Quote && b == Wb::Hebrew_Letter && pp == Wb::Hebrew_Letter) return false;  // WB7c
    if (p == Wb::Numeric && b == Wb::Numeric) return false;                               // WB8
    if (ahletter(p) && b == Wb::Numeric) return false;                                    // WB9
    if (p == Wb::Numeric && ahletter(b)) return false;                                    // WB10
    if ((p == Wb::MidNum || mid_num_let_q(p)) && b == Wb::Numeric && pp == Wb::Numeric) return false;  // WB11
    if (p == Wb::Numeric && (b == Wb::MidNum || mid_num_let_q(b)) && nn == Wb::Numeric) return false;  // WB12
    if (p == Wb::Katakana && b == Wb::Katakana) return false;                             // WB13
    if ((ahletter(p) || p == Wb::Numeric || p == Wb::Katakana || p == Wb::ExtendNumLet) &&
        b == Wb::ExtendNumLet)
      return false;                                                                       // WB13a
    if (p == Wb::ExtendNumLet && (ahletter(b) || b == Wb::Numeric || b == Wb::Katakana))
      return false;  // WB13b
    if (p == Wb::Regional_Indicator && b == Wb::Regional_Indicator && ri_run[k] % 2 == 1)
      return false;                                                                       // WB15, WB16
    return true;                                                                          // WB999
  };

  std::ptrdiff_t start = 0;
  bool alnum = (c[0].flags & kAlnum) != 0;
  for (std::ptrdiff_t i = 1; i < n; ++i) {
    if (breaks_before(i)) {
      // Closed before the flag of character i is added, because that character belongs to the next
      // segment.
      out.push_back({c[start].offset, c[i].offset, alnum});
      start = i;
      alnum = false;
    }
    alnum = alnum || (c[i].flags & kAlnum) != 0;
  }
  // The last segment has no break after it, so it is closed at the end of the text.
  out.push_back({c[start].offset, text.size(), alnum});
  return out;
}

}  // namespace kavrodb::store::word_break
