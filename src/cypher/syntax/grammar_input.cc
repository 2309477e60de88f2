// The parse state: token tests, the furthest-failure register and its
// rendering, and the stack-headroom guard.
#include <pthread.h>

#include <algorithm>

#include "cypher/syntax/grammar.h"
#include "value/ascii.h"

namespace kavrodb::syntax::parser {
namespace {

// Stack below this address is reserved headroom; 0 when unknown.
thread_local std::uintptr_t g_stack_floor = 0;
// Kept apart from the floor, since a floor of 0 also means the lookup failed; this flag stops a
// second lookup either way.
thread_local bool g_stack_known = false;
constexpr std::uintptr_t kStackMargin = 512 * 1024;

std::string render_item(const ErrorItem& item) {
  switch (item.kind) {
    case ErrorItem::Kind::Token: return "'" + item.token.debug_string() + "'";
    case ErrorItem::Kind::Label: return item.text;
    case ErrorItem::Kind::Name: return "'" + item.text + "'";
    case ErrorItem::Kind::Any: return "any";
    case ErrorItem::Kind::SomethingElse: return "something else";
    case ErrorItem::Kind::EndOfInput: return "end of input";
  }
  return {};
}

}  // namespace

void init_stack_guard() {
  // Asking for the main thread's stack reads /proc/self/maps: do it once.
  if (g_stack_known) return;
  // Set before the calls that can fail, so a thread whose stack can't be read isn't asked again
  // and simply runs with the guard off.
  g_stack_known = true;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  // Receives the lowest address of the stack, which grows down towards it: a 1 MiB stack puts the
  // floor 256 KiB above `addr`, an 8 MiB one 512 KiB above.
  void* addr = nullptr;
  std::size_t size = 0;
  // Keep a quarter of a small stack, and 512 KiB of a large one, as headroom.
  if (pthread_attr_getstack(&attr, &addr, &size) == 0 && size > 0)
    g_stack_floor = reinterpret_cast<std::uintptr_t>(addr) + std::min<std::uintptr_t>(kStackMargin, size / 4);
  pthread_attr_destroy(&attr);
}

// Uses the address of a local as the current stack depth. It guards only a thread that has run
// init_stack_guard(), because the floor is thread-local.
void check_stack() {
  char probe;
  if (g_stack_floor != 0 && reinterpret_cast<std::uintptr_t>(&probe) < g_stack_floor) throw TooDeeplyNested{};
}

// Keeps the items of one position only: after failures at 3 and then 5, the items of 3 are gone
// and a later failure at 4 is ignored. Equal items at the same position are kept once, in the
// order first seen.
void Input::record(std::size_t at, ErrorItem item) {
  if (!recording_ || (has_error_ && at < error_pos_)) return;
  if (!has_error_ || at > error_pos_) {
    has_error_ = true;
    error_pos_ = at;
    error_items_.clear();
  }
  for (const auto& x : error_items_)
    if (x == item) return;
  error_items_.push_back(std::move(item));
}

void Input::miss() {
  if (!recording_) return;
  record(pos, ErrorItem{at_end() ? ErrorItem::Kind::Any : ErrorItem::Kind::SomethingElse, {}, {}});
}

bool Input::token(TokenKind kind) {
  if (!at_end() && tokens_[pos].token.kind == kind) {
    ++pos;
    return true;
  }
  miss();
  return false;
}

// Compares an Ident without regard to ASCII case, so words are keywords only where the grammar
// asks for one. On failure `pos` is unchanged and another alternative can test the same token.
bool Input::keyword(std::string_view kw) {
  if (!at_end()) {
    const Token& t = tokens_[pos].token;
    if (t.kind == TokenKind::Ident && t.text.size() == kw.size()) {
      bool eq = true;
      for (std::size_t i = 0; i < kw.size() && eq; ++i)
        eq = value::ascii_lower(t.text[i]) == value::ascii_lower(kw[i]);
      if (eq) {
        ++pos;
        return true;
      }
    }
  }
  miss();
  return false;
}

// Copies the text out, leaving the token whole for a caller that sets `pos` back and reads it
// again.
std::optional<std::string> Input::ident() {
  if (!at_end() && tokens_[pos].token.kind == TokenKind::Ident) return tokens_[pos++].token.text;
  miss();
  return std::nullopt;
}

std::optional<std::string> Input::string_literal() {
  if (!at_end() && tokens_[pos].token.kind == TokenKind::Str) return tokens_[pos++].token.text;
  miss();
  return std::nullopt;
}

std::string Input::render_error() const {
  // With nothing recorded, the error is placed where parsing stopped.
  std::size_t at = has_error_ ? error_pos_ : pos;
  std::string out = "found ";
  Span span{text_.size(), text_.size()};
  if (at < tokens_.size()) {
    out += "'" + tokens_[at].token.debug_string() + "'";
    span = tokens_[at].span;
  } else {
    out += "end of input";
  }
  out += " at " + std::to_string(span.start) + ".." + std::to_string(span.end) + " expected ";
  if (error_items_.empty()) return out + "something else";
  if (error_items_.size() == 1) return out + render_item(error_items_[0]);
  for (std::size_t i = 0; i + 1 < error_items_.size(); ++i) out += render_item(error_items_[i]) + ", ";
  return out + "or " + render_item(error_items_.back());
}

}  // namespace kavrodb::syntax::parser
