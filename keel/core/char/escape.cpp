/*
 * Spells one scalar in escaped form a character at a time, through small state machines that hold
 * no buffer. The free functions choose the form and return an iterator; `next()` yields a
 * character and updates the state until `Done`, after which every call gives nothing. `len()` is
 * worked out from the same state, so it stays exact midway through.
 */
#include "keel/core/char/escape.hpp"

namespace keel::core::char_ {

namespace {
constexpr char32_t hex_digit(u32 d) noexcept { return static_cast<char32_t>(d < 10 ? U'0' + d : U'a' + (d - 10)); }
}  // namespace

EscapeUnicode::EscapeUnicode(char32_t c) noexcept : c_(c), state_(State::Backslash) {
  // Digits = index of the highest set bit of (c | 1) / 4 + 1.
  const u32 v = static_cast<u32>(c) | 1;
  // Or-ing in 1 keeps `__builtin_clz` defined for U+0000, which then prints one digit. For U+E9
  // the highest set bit is 7, and 7 / 4 = 1 is the index of the first of two digits.
  hex_digit_idx_ = static_cast<u8>((31 - __builtin_clz(v)) / 4);
}

Option<char32_t> EscapeUnicode::next() noexcept {
  switch (state_) {
    case State::Backslash:
      state_ = State::Type;
      return U'\\';
    case State::Type:
      state_ = State::LeftBrace;
      return U'u';
    case State::LeftBrace:
      state_ = State::Value;
      return U'{';
    case State::Value: {
      // Digits come out from the top down: U+E9 shifts by 4 for 'e', then by 0 for '9'.
      const u32 d = (static_cast<u32>(c_) >> (4 * hex_digit_idx_)) & 0xF;
      if (hex_digit_idx_ == 0)
        state_ = State::RightBrace;
      else
        --hex_digit_idx_;
      return hex_digit(d);
    }
    case State::RightBrace:
      state_ = State::Done;
      return U'}';
    case State::Done: break;
  }
  return option::None;
}

usize EscapeUnicode::len() const noexcept {
  switch (state_) {
    case State::Done: return 0;
    case State::RightBrace: return 1;
    // The index counts down to 0, so index + 1 digits remain, plus the closing brace. Each earlier
    // state adds the one character it has yet to yield.
    case State::Value: return hex_digit_idx_ + 2u;
    case State::LeftBrace: return hex_digit_idx_ + 3u;
    case State::Type: return hex_digit_idx_ + 4u;
    case State::Backslash: return hex_digit_idx_ + 5u;
  }
  return 0;
}

Option<char32_t> EscapeDefault::next() noexcept {
  switch (state_) {
    case State::Backslash:
      state_ = State::Char;
      return U'\\';
    case State::Char:
      state_ = State::Done;
      return c_;
    case State::Unicode: {
      Option<char32_t> n = unicode_.next();
      // The inner iterator shows its end only by yielding nothing, so this state outlasts the
      // final character by one call; `len()` is already 0 by then.
      if (n.is_none()) state_ = State::Done;
      return n;
    }
    case State::Done: break;
  }
  return option::None;
}

usize EscapeDefault::len() const noexcept {
  switch (state_) {
    case State::Done: return 0;
    case State::Char: return 1;
    case State::Backslash: return 2;
    case State::Unicode: return unicode_.len();
  }
  return 0;
}

EscapeUnicode escape_unicode(char32_t c) noexcept { return EscapeUnicode(c); }

EscapeDefault escape_default(char32_t c) noexcept {
  switch (c) {
    case U'\t': return EscapeDefault::backslash(U't');
    case U'\r': return EscapeDefault::backslash(U'r');
    case U'\n': return EscapeDefault::backslash(U'n');
    case U'\\':
    case U'\'':
    case U'"': return EscapeDefault::backslash(c);
    default: break;
  }
  // Both quotes and the backslash lie in this range, so the switch has to come first.
  if (c >= 0x20 && c <= 0x7E) return EscapeDefault::from_char(c);
  return EscapeDefault::unicode(c);
}

EscapeDebug escape_debug(char32_t c) noexcept { return escape_debug_ext(c, true, true); }

EscapeDebug escape_debug_ext(char32_t c, bool escape_single_quote, bool escape_double_quote) noexcept {
  switch (c) {
    case U'\0': return EscapeDebug::backslash(U'0');
    case U'\t': return EscapeDebug::backslash(U't');
    case U'\n': return EscapeDebug::backslash(U'n');
    case U'\r': return EscapeDebug::backslash(U'r');
    case U'\\': return EscapeDebug::backslash(U'\\');
    case U'"': return escape_double_quote ? EscapeDebug::backslash(U'"') : EscapeDebug::printable(c);
    case U'\'': return escape_single_quote ? EscapeDebug::backslash(U'\'') : EscapeDebug::printable(c);
    default: break;
  }
  // Tested before printability: an extender that also counts as printable would otherwise be
  // written bare and attach to the character before it.
  if (unicode::grapheme_extend(c)) return EscapeDebug::unicode(c);
  if (is_printable(c)) return EscapeDebug::printable(c);
  return EscapeDebug::unicode(c);
}

}  // namespace keel::core::char_
