/*
 * Turns query text into tokens in one left-to-right scan that drops white space and comments.
 * lex() first runs a Lexer that records no failures and picks alternatives by the next character;
 * if that run fails, a recording run starts over to learn what was expected. Alternatives move a
 * shared position and put it back when they fail, while a register keeps what was expected at the
 * furthest failure. Number literals out of range raise messages instead and let the scan go on, so
 * one call can report several errors.
 */
#include "cypher/syntax/lexer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "value/utf8.h"

namespace kavrodb::syntax {
namespace {

using Kind = Expectation::Kind;

Expectation char_item(std::string c) { return {Kind::Char, std::move(c)}; }
Expectation label_item(std::string t) { return {Kind::Label, std::move(t)}; }
Expectation simple_item(Kind k) { return {k, {}}; }

// Encodes one code point; one that UTF-8 can't hold becomes U+FFFD, so the result is never empty.
std::string utf8_of(UChar32 c) {
  char buf[4];
  std::int32_t i = 0;
  UBool err = false;
  U8_APPEND(buf, i, 4, c, err);
  if (err) return "\xEF\xBF\xBD";
  return std::string(buf, static_cast<std::size_t>(i));
}

// The sign test comes before the cast, which would turn the negative value of an undecodable byte
// into a large code point.
bool is_white_space(UChar32 c) { return c >= 0 && value::is_white_space(static_cast<char32_t>(c)); }

// Answers ASCII without the ICU lookup.
bool is_alphabetic(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

// Beyond ASCII, numbers of three Unicode categories count too, so a superscript two can continue a
// name though it can't start one.
bool is_alnum(UChar32 c) {
  if (c < 0x80) return is_alphabetic(c) || (c >= '0' && c <= '9');
  if (is_alphabetic(c)) return true;
  auto t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Good for one run: run() moves the collected items and messages out. It holds a view, so the text
// must outlive it, while the tokens it makes own their text.
class Lexer {
 public:
  // With `record_failures` off the lexer only tokenises; the expected-form
  // error needs a second run with it on.
  Lexer(std::string_view text, bool record_failures) : s_(text), recording_(record_failures) {}

  std::expected<TokenList, std::vector<LexError>> run() {
    TokenList tokens;
    tokens.reserve(s_.size() / 4 + 4);
    while (true) {
      // Marks the place before leading trivia. Trivia after a token is eaten at the end of each
      // pass, so only the first pass can find any here.
      std::size_t pass_start = pos_;
      while (trivia()) {
      }
      std::size_t token_start = pos_;
      std::optional<Token> t = token();
      if (!t) {
        // Going back over the trivia makes a text of only blanks count as stopped early, while an
        // empty text, or one whose last token has been read, ends with `pos_` at the end and
        // succeeds.
        pos_ = pass_start;
        break;
      }
      tokens.push_back(SpannedToken{std::move(*t), Span{token_start, pos_}});
      while (trivia()) {
      }
    }
    bool stopped_early = pos_ < s_.size();
    // The end of the text would have been valid here too. The register drops this item if some
    // attempt failed further on.
    if (stopped_early) record(pos_, simple_item(Kind::EndOfInput));
    // A message fails the run even when the whole text was tokenised.
    if (!stopped_early && messages_.empty()) return tokens;

    std::vector<LexError> errors;
    for (auto& [span, text] : messages_) errors.push_back(LexError{span, std::move(text), {}, {}});
    if (stopped_early) {
      LexError e;
      // At the end of the text the span stays empty and `found` unset; otherwise both are widened
      // below to the one character there.
      e.span = Span{far_pos_, far_pos_};
      e.expected = std::move(far_items_);
      if (far_pos_ < s_.size()) {
        UChar32 c;
        std::size_t len = decode(far_pos_, c);
        e.found = c < 0 ? std::string("\xEF\xBF\xBD") : utf8_of(c);
        e.span.end = far_pos_ + len;
      }
      errors.push_back(std::move(e));
    }
    return std::unexpected(std::move(errors));
  }

 private:
  // ---- character access and the furthest-failure register ----

  // Decodes the code point at `at`; returns its byte length (c < 0 when the
  // bytes are not valid UTF-8; the length is then 1).
  std::size_t decode(std::size_t at, UChar32& c) const {
    std::int32_t i = static_cast<std::int32_t>(at);
    U8_NEXT(s_.data(), i, static_cast<std::int32_t>(s_.size()), c);
    return static_cast<std::size_t>(i) - at;
  }

  // All of `far_items_` belong to `far_pos_`: a further failure clears the list, a nearer one is
  // ignored, and an equal item isn't added twice. The order of attempts is thus the order of the
  // "expected" list.
  void record(std::size_t at, Expectation e) {
    if (!recording_ || (has_far_ && at < far_pos_)) return;
    if (!has_far_ || at > far_pos_) {
      has_far_ = true;
      far_pos_ = at;
      far_items_.clear();
    }
    for (const auto& x : far_items_)
      if (x == e) return;
    far_items_.push_back(std::move(e));
  }

  // A failed test at the current position: `e` when a character is there,
  // "any" at the end of the text.
  void miss(Expectation e) {
    if (!recording_) return;
    record(pos_, pos_ < s_.size() ? std::move(e) : simple_item(Kind::Any));
  }

  bool at_end() const { return pos_ >= s_.size(); }
  char cur() const { return s_[pos_]; }

  bool lit(char c) {
    if (!at_end() && cur() == c) {
      ++pos_;
      return true;
    }
    // Tested here as well as in miss(), so that the first run doesn't build a string for each
    // failed character.
    if (recording_) miss(char_item(std::string(1, c)));
    return false;
  }

  // A literal of several ASCII characters; gives back what it read on failure.
  bool lit(std::string_view w) {
    // Each character is tested by itself, so a failure is recorded where the literal broke off:
    // for "0y", the test for "0x" records 'x' at the second character, though `pos_` returns to
    // the first.
    std::size_t start = pos_;
    for (char c : w) {
      if (!lit(c)) {
        pos_ = start;
        return false;
      }
    }
    return true;
  }

  // One code point passing `pred`, else records `fail`.
  template <typename Pred>
  bool cls(Pred pred, Expectation fail = simple_item(Kind::SomethingElse)) {
    if (at_end()) {
      miss(std::move(fail));
      return false;
    }
    UChar32 c;
    std::size_t len = decode(pos_, c);
    // An undecodable byte has a negative `c` and fails before `pred` sees it.
    if (c >= 0 && pred(c)) {
      pos_ += len;
      return true;
    }
    miss(std::move(fail));
    return false;
  }

  bool digit_in(char lo, char hi) {
    if (!at_end() && cur() >= lo && cur() <= hi) {
      ++pos_;
      return true;
    }
    return false;
  }

  // One or more digits of the given class; a run failing at its first
  // character records the label "digit".
  bool digit_run(bool (*is_digit)(char)) {
    if (at_end() || !is_digit(cur())) {
      miss(label_item("digit"));
      return false;
    }
    while (!at_end() && is_digit(cur())) ++pos_;
    // The run ended at a non-digit: record what would have continued it.
    miss(label_item("digit"));
    return true;
  }

  static bool dec(char c) { return c >= '0' && c <= '9'; }
  static bool hex(char c) { return dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  static bool oct(char c) { return c >= '0' && c <= '7'; }

  // ---- trivia ----

  bool trivia() {
    std::size_t start = pos_;
    if (cls(is_white_space)) {
      while (!at_end()) {
        UChar32 c;
        std::size_t len = decode(pos_, c);
        if (c < 0 || !is_white_space(c)) break;
        pos_ += len;
      }
      return true;
    }
    if (lit("//")) {
      while (!at_end() && cur() != '\n') ++pos_;
      // The newline is left for the next call to take as white space.
      return true;
    }
    if (lit("/*")) {
      std::size_t close = s_.find("*/", pos_);
      if (close != std::string_view::npos) {
        pos_ = close + 2;
        return true;
      }
      // Records the failure at the end of the text, where the closing mark was still awaited, then
      // gives back the opening so that token() can try the slash.
      record(s_.size(), simple_item(Kind::Any));
      pos_ = start;
    }
    return false;
  }

  // ---- tokens ----

  std::optional<Token> token() {
    const std::size_t start = pos_;
    const std::size_t messages_before = messages_.size();
    auto attempt = [&](auto&& alt) -> std::optional<Token> {
      pos_ = start;
      std::optional<Token> t = alt();
      if (!t) {
        pos_ = start;
        messages_.resize(messages_before);
      }
      return t;
    };
    // Both branches must accept the same tokens, as the recording run has to stop where the first
    // one did; an alternative added to one belongs in the other too.
    if (!recording_) {
      // Without recording only the alternatives that can start with this
      // character are tried; the others would fail at once.
      if (at_end()) return std::nullopt;
      char c = cur();
      if (dec(c)) {
        // Radix forms go before the decimal ones: otherwise "0x1F" would be the integer 0 and the
        // name x1F.
        if (c == '0') {
          if (auto t = attempt([&] { return radix_integer("0x", "0X", 16, hex, "hexadecimal "); })) return t;
          if (auto t = attempt([&] { return radix_integer("0o", "0O", 8, oct, "octal "); })) return t;
        }
        // A float is tried before an integer, or "1.5" would end after the 1.
        if (auto t = attempt([&] { return float_with_int_part(); })) return t;
        return attempt([&] { return decimal_integer(); });
      }
      // ".5" is a float; a dot without a digit after it is left to the operators.
      if (c == '.') {
        if (auto t = attempt([&] { return float_without_int_part(); })) return t;
        return fast_operator();
      }
      if (c == '\'' || c == '"') return attempt([&] { return quoted_string(c); });
      if (c == '`') return attempt([&] { return backtick_name(); });
      if (c == '$') return attempt([&] { return parameter(); });
      // Any byte of 0x80 or more may begin a non-ASCII letter; identifier() decodes it and
      // decides.
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
          static_cast<unsigned char>(c) >= 0x80) {
        if (auto t = attempt([&] { return identifier(); })) return t;
      }
      return fast_operator();
    }
    if (auto t = attempt([&] { return radix_integer("0x", "0X", 16, hex, "hexadecimal "); })) return t;
    if (auto t = attempt([&] { return radix_integer("0o", "0O", 8, oct, "octal "); })) return t;
    if (auto t = attempt([&] { return float_with_int_part(); })) return t;
    if (auto t = attempt([&] { return float_without_int_part(); })) return t;
    if (auto t = attempt([&] { return decimal_integer(); })) return t;
    if (auto t = attempt([&] { return quoted_string('\''); })) return t;
    if (auto t = attempt([&] { return quoted_string('"'); })) return t;
    if (auto t = attempt([&] { return backtick_name(); })) return t;
    if (auto t = attempt([&] { return parameter(); })) return t;
    if (auto t = attempt([&] { return identifier(); })) return t;
    if (auto t = attempt([&] { return operator_token(); })) return t;
    return std::nullopt;
  }

  // Integer value of digits in a radix: values up to 2^63 are kept as their
  // low 64 bits; larger ones raise the overflow message.
  Token integer_value(std::size_t start, std::string_view digits, unsigned radix, const char* what) {
    std::uint64_t v = 0;
    bool overflow = false;
    for (char c : digits) {
      // Setting bit 0x20 lowers a letter, so 'F' and 'f' both give 15. The digits have already
      // passed the test for their radix.
      unsigned d = dec(c) ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
      // Tests before multiplying, since the product itself could wrap: v * radix + d fits exactly
      // when v is no larger than this quotient.
      if (v > (std::numeric_limits<std::uint64_t>::max() - d) / radix) {
        overflow = true;
        break;
      }
      v = v * radix + d;
    }
    // 2^63 itself passes: 9223372036854775808 is stored as the smallest signed value, and one more
    // raises the message.
    if (overflow || v > (std::uint64_t{1} << 63)) {
      messages_.emplace_back(Span{start, pos_}, std::string("SyntaxError(IntegerOverflow): ") + what +
                                                    "integer literal out of range");
      // The 0 only fills the token's place so that lexing can go on; the message already makes the
      // run fail.
      return Token::make_integer(0);
    }
    return Token::make_integer(static_cast<std::int64_t>(v));
  }

  std::optional<Token> radix_integer(std::string_view p1, std::string_view p2, unsigned radix,
                                     bool (*is_digit)(char), const char* what) {
    std::size_t start = pos_;
    if (!lit(p1) && !lit(p2)) return std::nullopt;
    // The digits start after the prefix, while the message span covers the prefix too.
    std::size_t dstart = pos_;
    if (!digit_run(is_digit)) return std::nullopt;
    return integer_value(start, s_.substr(dstart, pos_ - dstart), radix, what);
  }

  // "0" or a digit 1-9 followed by digits; records "int" when it cannot start.
  bool int_part() {
    if (!at_end() && cur() == '0') {
      ++pos_;
      return true;
    }
    if (!at_end() && cur() >= '1' && cur() <= '9') {
      ++pos_;
      while (!at_end() && dec(cur())) ++pos_;
      miss(label_item("digit"));
      return true;
    }
    miss(label_item("int"));
    return false;
  }

  // Takes all of an exponent or none: in "1.5e" the float ends at 1.5 and the "e" is left to start
  // a name.
  bool exponent() {
    std::size_t start = pos_;
    if (!lit('e') && !lit('E')) return false;
    // The sign is optional, so the result of the second test isn't needed.
    if (!lit('-')) lit('+');
    if (!digit_run(dec)) {
      pos_ = start;
      return false;
    }
    return true;
  }

  // Needs a digit after the dot, which keeps ranges whole: "1..3" gives 1, ".." and 3, because the
  // first dot is given back.
  bool fraction() {
    std::size_t start = pos_;
    if (!lit('.') || !digit_run(dec)) {
      pos_ = start;
      return false;
    }
    return true;
  }

  Token float_value(std::size_t start) {
    std::string_view text = s_.substr(start, pos_ - start);
    double v = 0.0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars leaves `v` unchanged when the value is out of range, so the sign of the exponent
    // picks the result: 1e-999 becomes 0.0, and 1e999 infinity, which raises the message below.
    if (r.ec == std::errc::result_out_of_range) {
      auto e = text.find_first_of("eE");
      bool negative_exponent = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
      v = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
    }
    if (std::isinf(v))
      messages_.emplace_back(Span{start, pos_},
                             "SyntaxError(FloatingPointOverflow): floating point literal out of range");
    return Token::make_float(v);
  }

  std::optional<Token> float_with_int_part() {
    std::size_t start = pos_;
    if (!int_part()) return std::nullopt;
    // One of the two parts must follow. "2e3" has no fraction but is still a float, while a bare
    // "2" fails here and is read by decimal_integer().
    if (fraction()) {
      exponent();
    } else if (!exponent()) {
      return std::nullopt;
    }
    return float_value(start);
  }

  std::optional<Token> float_without_int_part() {
    std::size_t start = pos_;
    if (!fraction()) return std::nullopt;
    exponent();
    return float_value(start);
  }

  std::optional<Token> decimal_integer() {
    std::size_t start = pos_;
    if (!int_part()) return std::nullopt;
    return integer_value(start, s_.substr(start, pos_ - start), 10, "");
  }

  // Reads one escape after the backslash into `out`; false when the
  // character after the backslash starts no escape.
  bool escape(std::string& out) {
    static constexpr std::pair<char, char> kSimple[] = {{'\'', '\''}, {'"', '"'}, {'\\', '\\'}, {'n', '\n'},
                                                        {'t', '\t'},  {'r', '\r'}, {'b', '\b'},  {'f', '\f'}};
    for (auto [written, meant] : kSimple) {
      if (lit(written)) {
        out += meant;
        return true;
      }
    }
    // Lies after the backslash, so the span of a message starts at the "u".
    std::size_t u_start = pos_;
    if (!lit('u')) return false;
    std::uint32_t v = 0;
    int n = 0;
    while (n < 4 && !at_end() && hex(cur())) {
      char c = cur();
      v = v * 16 + (dec(c) ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10));
      ++pos_;
      ++n;
    }
    // Returns true with U+FFFD in place of the escape: the string goes on to its closing quote and
    // the user gets this message rather than an expected-form error.
    if (n < 4) {
      miss(label_item("hex digit"));
      messages_.emplace_back(Span{u_start, pos_},
                             "SyntaxError(InvalidUnicodeLiteral): \\u requires four hexadecimal digits");
      out += "\xEF\xBF\xBD";
      return true;
    }
    // Each escape is turned into text by itself, so the two halves of a surrogate pair give two
    // U+FFFD, not one character.
    out += (v >= 0xD800 && v <= 0xDFFF) ? std::string("\xEF\xBF\xBD") : utf8_of(static_cast<UChar32>(v));
    return true;
  }

  // Ends at the first unescaped `quote`; the other kind of quote and newlines are plain content. A
  // doubled quote is no escape: 'it''s' is read as two strings.
  std::optional<Token> quoted_string(char quote) {
    if (!lit(quote)) return std::nullopt;
    std::string out;
    while (true) {
      if (lit(quote)) return Token::make_text(TokenKind::Str, std::move(out));
      std::size_t piece = pos_;
      if (lit('\\')) {
        if (escape(out)) continue;
        pos_ = piece;
        return std::nullopt;  // a backslash that starts no escape fails the string
      }
      if (at_end()) {
        miss(simple_item(Kind::Any));
        return std::nullopt;
      }
      UChar32 c;
      std::size_t len = decode(pos_, c);
      if (c < 0) {
        miss(simple_item(Kind::SomethingElse));
        return std::nullopt;
      }
      out.append(s_.substr(pos_, len));
      pos_ += len;
    }
  }

  std::optional<Token> backtick_name() {
    if (!lit('`')) return std::nullopt;
    // Nothing between the backticks is an escape. The text is taken as it stands, without the
    // marks, and may be empty.
    std::size_t close = s_.find('`', pos_);
    if (close == std::string_view::npos) {
      record(s_.size(), simple_item(Kind::Any));
      return std::nullopt;
    }
    std::string name(s_.substr(pos_, close - pos_));
    // Steps over the closing backtick, which would otherwise start another name.
    pos_ = close + 1;
    return Token::make_text(TokenKind::Ident, std::move(name));
  }

  static bool ident_continue(UChar32 c) { return c == '_' || is_alnum(c); }
  static bool ident_start(UChar32 c) { return c == '_' || is_alphabetic(c); }

  void ident_rest() {
    // Stops at the first character that can't continue a name, or at an undecodable byte; it can't
    // fail, as a name of one character is complete.
    while (!at_end()) {
      UChar32 c;
      std::size_t len = decode(pos_, c);
      if (c < 0 || !ident_continue(c)) break;
      pos_ += len;
    }
    miss(simple_item(Kind::SomethingElse));
  }

  std::optional<Token> parameter() {
    if (!lit('$')) return std::nullopt;
    std::size_t start = pos_;
    // Uses the continuing class for the first character as well, so "$1" is a parameter. The
    // stored text leaves out the "$".
    if (!cls(ident_continue)) return std::nullopt;
    ident_rest();
    return Token::make_text(TokenKind::Param, std::string(s_.substr(start, pos_ - start)));
  }

  std::optional<Token> identifier() {
    std::size_t start = pos_;
    if (!cls(ident_start)) return std::nullopt;
    ident_rest();
    return Token::make_text(TokenKind::Ident, std::string(s_.substr(start, pos_ - start)));
  }

  // operator_token() without recording: the same choices by a switch.
  std::optional<Token> fast_operator() {
    char c = cur();
    // A zero byte stands for the end and matches no second character below.
    char n = pos_ + 1 < s_.size() ? s_[pos_ + 1] : '\0';
    auto take = [&](std::size_t len, TokenKind k) {
      pos_ += len;
      return Token::make(k);
    };
    switch (c) {
      // The longer operator wins where both fit, so "-->" is read as Minus and then Arrow.
      case '-': return n == '>' ? take(2, TokenKind::Arrow) : take(1, TokenKind::Minus);
      case '<':
        if (n == '-') return take(2, TokenKind::LArrow);
        if (n == '>') return take(2, TokenKind::Ne);
        if (n == '=') return take(2, TokenKind::Le);
        return take(1, TokenKind::Lt);
      case '!':
        if (n == '=') return take(2, TokenKind::Ne);
        // "!" has no meaning by itself and fails.
        return std::nullopt;
      case '>': return n == '=' ? take(2, TokenKind::Ge) : take(1, TokenKind::Gt);
      case '=': return n == '~' ? take(2, TokenKind::RegexEq) : take(1, TokenKind::Eq);
      case '.': return n == '.' ? take(2, TokenKind::DotDot) : take(1, TokenKind::Dot);
      case '+': return take(1, TokenKind::Plus);
      case '*': return take(1, TokenKind::Star);
      case '/': return take(1, TokenKind::Slash);
      case '%': return take(1, TokenKind::Percent);
      case '^': return take(1, TokenKind::Caret);
      case ',': return take(1, TokenKind::Comma);
      case ':': return take(1, TokenKind::Colon);
      case ';': return take(1, TokenKind::Semi);
      case '|': return take(1, TokenKind::Pipe);
      case '(': return take(1, TokenKind::LParen);
      case ')': return take(1, TokenKind::RParen);
      case '{': return take(1, TokenKind::LBrace);
      case '}': return take(1, TokenKind::RBrace);
      case '[': return take(1, TokenKind::LBrack);
      case ']': return take(1, TokenKind::RBrack);
      default: return std::nullopt;
    }
  }

  std::optional<Token> operator_token() {
    static constexpr std::pair<std::string_view, TokenKind> kTwo[] = {
        {"->", TokenKind::Arrow},   {"<-", TokenKind::LArrow}, {"<>", TokenKind::Ne},
        {"!=", TokenKind::Ne},      {"<=", TokenKind::Le},     {">=", TokenKind::Ge},
        {"=~", TokenKind::RegexEq}, {"..", TokenKind::DotDot}};
    static constexpr std::pair<char, TokenKind> kOne[] = {
        {'<', TokenKind::Lt},     {'>', TokenKind::Gt},      {'=', TokenKind::Eq},
        {'+', TokenKind::Plus},   {'-', TokenKind::Minus},   {'*', TokenKind::Star},
        {'/', TokenKind::Slash},  {'%', TokenKind::Percent}, {'^', TokenKind::Caret},
        {'.', TokenKind::Dot},    {',', TokenKind::Comma},   {':', TokenKind::Colon},
        {';', TokenKind::Semi},   {'|', TokenKind::Pipe},    {'(', TokenKind::LParen},
        {')', TokenKind::RParen}, {'{', TokenKind::LBrace},  {'}', TokenKind::RBrace},
        {'[', TokenKind::LBrack}, {']', TokenKind::RBrack}};
    // All pairs go before the single characters, or "<=" would be read as Lt and Eq.
    for (auto [w, k] : kTwo)
      if (lit(w)) return Token::make(k);
    for (auto [c, k] : kOne)
      if (lit(c)) return Token::make(k);
    return std::nullopt;
  }

  std::string_view s_;
  bool recording_;
  std::size_t pos_ = 0;
  bool has_far_ = false;
  std::size_t far_pos_ = 0;
  std::vector<Expectation> far_items_;
  std::vector<std::pair<Span, std::string>> messages_;
};

std::string render_item(const Expectation& e) {
  switch (e.kind) {
    case Kind::Char:
    case Kind::Name: return "'" + e.text + "'";
    case Kind::Label: return e.text;
    case Kind::Any: return "any";
    case Kind::SomethingElse: return "something else";
    case Kind::EndOfInput: return "end of input";
  }
  return {};
}

}  // namespace

// Joins the items with commas and puts "or" before the last: three items give "'a', 'b', or 'c'".
std::string LexError::render() const {
  if (message) return *message;
  std::string out = "found ";
  out += found ? "'" + *found + "'" : std::string("end of input");
  out += " expected ";
  if (expected.empty()) return out + "something else";
  if (expected.size() == 1) return out + render_item(expected[0]);
  for (std::size_t i = 0; i + 1 < expected.size(); ++i) out += render_item(expected[i]) + ", ";
  out += "or " + render_item(expected.back());
  return out;
}

namespace parser {

// Valid text pays for one run only.
std::expected<TokenList, std::vector<LexError>> lex(std::string_view text) {
  auto fast = Lexer(text, false).run();
  if (fast) return fast;
  // Lexing failed: run again recording every failed attempt for the error.
  return Lexer(text, true).run();
}

}  // namespace parser
}  // namespace kavrodb::syntax
