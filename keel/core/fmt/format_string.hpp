// Compile-time format strings: the C++ front-end that turns "x = {:>8.3}" and its arguments
// into the `Arguments` the engine walks.
//
//   keel::format("{} is {:#x}", name, 255)      // -> String "name is 0xff"
//   keel::write(sink, "{:?}", value)           // into any fmt::Write
//
// Grammar of a placeholder: `{` [position] [`:` [[fill]align][sign][`#`][`0`][width][`.`precision][type]] `}`
// with align `<` `^` `>`, sign `+` `-`, width and precision a number or `N$` (argument N), the
// precision also `*` (the next argument), and type one of (none: Display) `?` `x?` `X?` `x` `X`
// `o` `b` `e` `E` `p`. `{{` and `}}` stand for braces. `{:#?}` is the pretty (multi-line)
// Debug form. A bad string, a position past the arguments, an argument no placeholder uses, a
// named argument (`{name}`: C++ has no names to match), or a type without the requested form is
// a compile error naming the problem.
//
// The checked string also lays out its `Arguments` (pieces, argument slots, placement records
// only when some placeholder has options) at compile time, so a call only fills in the
// argument addresses.
#pragma once

#include <type_traits>

#include "keel/core/fmt/mod.hpp"

namespace keel::core::fmt {

namespace fs {

inline constexpr usize MAX_SLOTS = 64;

struct Placeholder {
  usize arg;          // argument index
  u8 trait;           // Trait
  bool simple;        // no options at all
  char32_t fill;
  u32 flags;
  u8 align;
  CountSpec width;    // FromArg values are argument indices
  CountSpec precision;
};

// Errors raised while parsing at compile time; calling this non-constexpr function from the
// consteval constructor is what makes a bad format string fail to compile, and its name is
// what the compiler shows.
KEEL_EXPORT KEEL_NORETURN void format_string_error(const char* why);

// Walks `s`, calling `lit(begin, end)` for each literal run (braces unescaped into separate
// runs) and `ph(placeholder)` for each placeholder. `nargs` bounds the positions.
template <class Lit, class Ph>
constexpr void parse(const char* s, usize n, usize nargs, Lit&& lit, Ph&& ph) {
  usize i = 0, run = 0, next_arg = 0;
  auto digit = [&](usize j) { return j < n && s[j] >= '0' && s[j] <= '9'; };
  auto number = [&](usize& j) {
    usize v = 0;
    while (digit(j)) {
      if (__builtin_mul_overflow(v, usize{10}, &v) || __builtin_add_overflow(v, static_cast<usize>(s[j++] - '0'), &v))
        format_string_error("number too large in format string: an argument position, width or precision past 2^64 - 1");
    }
    return v;
  };
  auto decode = [&](usize j, usize& len) -> char32_t {
    u8 b = static_cast<u8>(s[j]);
    if (b < 0x80) { len = 1; return b; }
    if (b < 0xE0) { len = 2; return ((b & 0x1Fu) << 6) | (static_cast<u8>(s[j + 1]) & 0x3Fu); }
    if (b < 0xF0) {
      len = 3;
      return ((b & 0x0Fu) << 12) | ((static_cast<u8>(s[j + 1]) & 0x3Fu) << 6) | (static_cast<u8>(s[j + 2]) & 0x3Fu);
    }
    len = 4;
    return ((b & 0x07u) << 18) | ((static_cast<u8>(s[j + 1]) & 0x3Fu) << 12) |
           ((static_cast<u8>(s[j + 2]) & 0x3Fu) << 6) | (static_cast<u8>(s[j + 3]) & 0x3Fu);
  };
  while (i < n) {
    char c = s[i];
    if (c == '}') {
      if (i + 1 < n && s[i + 1] == '}') {
        lit(run, i + 1);
        i += 2;
        run = i;
        continue;
      }
      format_string_error("unmatched `}` in format string");
    }
    if (c != '{') { ++i; continue; }
    if (i + 1 < n && s[i + 1] == '{') {
      lit(run, i + 1);
      i += 2;
      run = i;
      continue;
    }
    lit(run, i);
    ++i;
    Placeholder p{0, T_DISPLAY, true, U' ', 0, ALIGN_UNSET, {CountSpec::Absent, 0}, {CountSpec::Absent, 0}};
    bool explicit_pos = false;
    if (digit(i)) { p.arg = number(i); explicit_pos = true; }
    else if (i < n && (s[i] == '_' || (s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z')))
      format_string_error("named arguments are not supported: use a position such as {0}");
    if (i < n && s[i] == ':') {
      ++i;
      // [[fill]align]
      auto is_align = [&](usize j) { return j < n && (s[j] == '<' || s[j] == '^' || s[j] == '>'); };
      auto align_of = [&](char a) -> u8 { return a == '<' ? ALIGN_LEFT : a == '^' ? ALIGN_CENTER : ALIGN_RIGHT; };
      if (i < n && s[i] != '}') {
        usize clen = 0;
        char32_t fc = decode(i, clen);
        if (is_align(i + clen)) {
          p.fill = fc;
          p.align = align_of(s[i + clen]);
          i += clen + 1;
          p.simple = false;
        } else if (is_align(i)) {
          p.align = align_of(s[i]);
          ++i;
          p.simple = false;
        }
      }
      if (i < n && s[i] == '+') { p.flags |= FLAG_SIGN_PLUS; ++i; p.simple = false; }
      else if (i < n && s[i] == '-') { p.flags |= FLAG_SIGN_MINUS; ++i; p.simple = false; }
      if (i < n && s[i] == '#') { p.flags |= FLAG_ALTERNATE; ++i; p.simple = false; }
      if (i < n && s[i] == '0' && !(i + 1 < n && s[i + 1] == '$')) {
        p.flags |= FLAG_SIGN_AWARE_ZERO_PAD;
        ++i;
        p.simple = false;
      }
      if (digit(i)) {
        usize v = number(i);
        p.simple = false;
        if (i < n && s[i] == '$') {
          ++i;
          if (v >= nargs) format_string_error("width argument index out of range");
          p.width = {CountSpec::FromArg, v};
        } else {
          p.width = {CountSpec::Literal, v};
        }
      }
      if (i < n && s[i] == '.') {
        ++i;
        p.simple = false;
        if (i < n && s[i] == '*') {
          ++i;
          if (next_arg >= nargs) format_string_error("`.*` needs an argument for the precision");
          p.precision = {CountSpec::FromArg, next_arg++};
        } else if (digit(i)) {
          usize v = number(i);
          if (i < n && s[i] == '$') {
            ++i;
            if (v >= nargs) format_string_error("precision argument index out of range");
            p.precision = {CountSpec::FromArg, v};
          } else {
            p.precision = {CountSpec::Literal, v};
          }
        } else {
          format_string_error("expected a precision after `.`");
        }
      }
      // type
      if (i < n && s[i] == '?') { p.trait = T_DEBUG; ++i; }
      else if (i + 1 < n && s[i] == 'x' && s[i + 1] == '?') { p.trait = T_DEBUG; p.flags |= FLAG_DEBUG_LOWER_HEX; i += 2; p.simple = false; }
      else if (i + 1 < n && s[i] == 'X' && s[i + 1] == '?') { p.trait = T_DEBUG; p.flags |= FLAG_DEBUG_UPPER_HEX; i += 2; p.simple = false; }
      else if (i < n && s[i] == 'x') { p.trait = T_LOWER_HEX; ++i; }
      else if (i < n && s[i] == 'X') { p.trait = T_UPPER_HEX; ++i; }
      else if (i < n && s[i] == 'o') { p.trait = T_OCTAL; ++i; }
      else if (i < n && s[i] == 'b') { p.trait = T_BINARY; ++i; }
      else if (i < n && s[i] == 'e') { p.trait = T_LOWER_EXP; ++i; }
      else if (i < n && s[i] == 'E') { p.trait = T_UPPER_EXP; ++i; }
      else if (i < n && s[i] == 'p') { p.trait = T_POINTER; ++i; }
    }
    if (i < n && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z')))
      format_string_error("unknown format type: expected one of ? x? X? x X o b e E p");
    if (!(i < n && s[i] == '}')) format_string_error("invalid format placeholder: expected `}`");
    ++i;
    run = i;
    if (!explicit_pos) p.arg = next_arg++;
    if (explicit_pos) p.simple = false;
    if (p.arg >= nargs) format_string_error("format placeholder refers to a missing argument");
    ph(p);
  }
  lit(run, n);
}

template <class T>
consteval bool has_trait(u8 t) {
  switch (t) {
    case T_DISPLAY: return requires(const T& v, Formatter& f) { Display<T>::fmt(v, f); };
    case T_DEBUG: return requires(const T& v, Formatter& f) { Debug<T>::fmt(v, f); };
    case T_LOWER_HEX: return requires(const T& v, Formatter& f) { LowerHex<T>::fmt(v, f); };
    case T_UPPER_HEX: return requires(const T& v, Formatter& f) { UpperHex<T>::fmt(v, f); };
    case T_OCTAL: return requires(const T& v, Formatter& f) { Octal<T>::fmt(v, f); };
    case T_BINARY: return requires(const T& v, Formatter& f) { Binary<T>::fmt(v, f); };
    case T_LOWER_EXP: return requires(const T& v, Formatter& f) { LowerExp<T>::fmt(v, f); };
    case T_UPPER_EXP: return requires(const T& v, Formatter& f) { UpperExp<T>::fmt(v, f); };
    case T_POINTER: return requires(const T& v, Formatter& f) { Pointer<T>::fmt(v, f); };
  }
  return false;
}

template <class T>
constexpr FmtFn fn_for(u8 t) {
  switch (t) {
    case T_DISPLAY: if constexpr (requires(const T& v, Formatter& f) { Display<T>::fmt(v, f); }) return &display_thunk<T>; break;
    case T_DEBUG: if constexpr (requires(const T& v, Formatter& f) { Debug<T>::fmt(v, f); }) return &debug_thunk<T>; break;
    case T_LOWER_HEX: if constexpr (requires(const T& v, Formatter& f) { LowerHex<T>::fmt(v, f); }) return &thunk<LowerHex, T>; break;
    case T_UPPER_HEX: if constexpr (requires(const T& v, Formatter& f) { UpperHex<T>::fmt(v, f); }) return &thunk<UpperHex, T>; break;
    case T_OCTAL: if constexpr (requires(const T& v, Formatter& f) { Octal<T>::fmt(v, f); }) return &thunk<Octal, T>; break;
    case T_BINARY: if constexpr (requires(const T& v, Formatter& f) { Binary<T>::fmt(v, f); }) return &thunk<Binary, T>; break;
    case T_LOWER_EXP: if constexpr (requires(const T& v, Formatter& f) { LowerExp<T>::fmt(v, f); }) return &thunk<LowerExp, T>; break;
    case T_UPPER_EXP: if constexpr (requires(const T& v, Formatter& f) { UpperExp<T>::fmt(v, f); }) return &thunk<UpperExp, T>; break;
    case T_POINTER: if constexpr (requires(const T& v, Formatter& f) { Pointer<T>::fmt(v, f); }) return &thunk<Pointer, T>; break;
  }
  return nullptr;
}

template <class T>
constexpr bool is_count_v = num::is_int_v<T>;

// "width or precision argument is negative: {}", at the format string's location.
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void negative_count(i64 value, const panic::location::Location& loc);

// The value of a width or precision argument; a negative one panics (it would otherwise become
// a count near 2^64).
template <class T>
constexpr usize count_of(const T& v, const panic::location::Location& loc) {
  if constexpr (is_count_v<T>) {
    if constexpr (::std::is_signed_v<T>) {
      if (KEEL_UNLIKELY(v < 0)) negative_count(static_cast<i64>(v), loc);
    }
    return static_cast<usize>(v);
  } else {
    return 0;
  }
}

inline constexpr u8 DUMMY_ARG = 0xFF;

// One argument slot of a compiled format string: the literal piece before it and what it
// formats. A dummy slot (an escaped brace splitting the literal text) prints nothing.
struct CSlot {
  u32 piece_off;
  u32 piece_len;
  char32_t fill;
  u8 arg;    // argument index, or DUMMY_ARG
  u8 trait;  // Trait
  u8 flags;
  u8 align;
  u8 width_kind;
  u8 precision_kind;
  u16 width;      // Literal: the count; FromArg: index into `count_args`
  u16 precision;
};

// The `Arguments` layout of a format string, computed once when the string is checked (or at
// run time for strings too large to keep inline): pieces, slots, count arguments and whether
// placement records are needed.
template <usize K>
struct Layout {
  CSlot slots[K]{};
  u8 count_args[K]{};  // arguments used as counts, in order of first use
  u32 trail_off = 0, trail_len = 0;
  u16 nslots = 0, ncount = 0;
  bool has_trailing = false, need_specs = false, ok = true;

  constexpr usize slot_count() const noexcept { return nslots; }
  constexpr usize count_count() const noexcept { return ncount; }
  constexpr usize count_arg(usize j) const noexcept { return count_args[j]; }
  constexpr bool trailing() const noexcept { return has_trailing; }
  constexpr u32 trailing_off() const noexcept { return trail_off; }
  constexpr u32 trailing_len() const noexcept { return trail_len; }
  constexpr bool specs() const noexcept { return need_specs; }
  constexpr const CSlot& slot(usize i) const noexcept { return slots[i]; }
};

// The same layout packed into whole words, small enough to travel inside every format string
// (and cheap to materialise on the stack): per slot, word 0 holds the piece offset (24 bits),
// its length (24), the argument (8) and the interface (4); word 1 the fill (21), flags (6),
// alignment (2), the count kinds (2 + 2), the width (15) and the precision (16). Up to 8 count
// arguments, one per byte of `counts`. Strings outside these bounds keep `ok` false and are
// laid out at run time instead.
template <usize K>
struct PackedLayout {
  u64 head = 0;    // nslots (8) | ncount (8) | has_trailing (1) | need_specs (1) | ok (1)
  u64 trail = 0;   // offset (32) | length (32)
  u64 counts = 0;  // count arguments, one per byte
  u64 words[K][2]{};

  constexpr bool ok() const noexcept { return (head >> 18) & 1; }
  constexpr usize slot_count() const noexcept { return head & 0xFF; }
  constexpr usize count_count() const noexcept { return (head >> 8) & 0xFF; }
  constexpr usize count_arg(usize j) const noexcept { return (counts >> (8 * j)) & 0xFF; }
  constexpr bool trailing() const noexcept { return (head >> 16) & 1; }
  constexpr u32 trailing_off() const noexcept { return static_cast<u32>(trail); }
  constexpr u32 trailing_len() const noexcept { return static_cast<u32>(trail >> 32); }
  constexpr bool specs() const noexcept { return (head >> 17) & 1; }
  constexpr CSlot slot(usize i) const noexcept {
    u64 a = words[i][0], b = words[i][1];
    CSlot c{};
    c.piece_off = static_cast<u32>(a & 0xFFFFFF);
    c.piece_len = static_cast<u32>((a >> 24) & 0xFFFFFF);
    c.arg = static_cast<u8>(a >> 48);
    c.trait = static_cast<u8>((a >> 56) & 0xF);
    c.fill = static_cast<char32_t>(b & 0x1FFFFF);
    c.flags = static_cast<u8>((b >> 21) & 0x3F);
    c.align = static_cast<u8>((b >> 27) & 3);
    c.width_kind = static_cast<u8>((b >> 29) & 3);
    c.precision_kind = static_cast<u8>((b >> 31) & 3);
    c.width = static_cast<u16>((b >> 33) & 0x7FFF);
    c.precision = static_cast<u16>(b >> 48);
    return c;
  }

  template <usize M>
  static constexpr PackedLayout pack(const Layout<M>& l) {
    PackedLayout p;
    bool fits = l.ok && l.nslots <= K && l.ncount <= 8;
    for (usize i = 0; fits && i < l.nslots; ++i) {
      const CSlot& c = l.slots[i];
      if (c.piece_off > 0xFFFFFF || c.piece_len > 0xFFFFFF || c.width > 0x7FFF) fits = false;
    }
    if (!fits) return p;
    for (usize i = 0; i < l.nslots; ++i) {
      const CSlot& c = l.slots[i];
      p.words[i][0] = u64{c.piece_off} | (u64{c.piece_len} << 24) | (u64{c.arg} << 48) | (u64{c.trait} << 56);
      p.words[i][1] = u64{static_cast<u32>(c.fill)} | (u64{c.flags} << 21) | (u64{c.align} << 27) |
                      (u64{c.width_kind} << 29) | (u64{c.precision_kind} << 31) | (u64{c.width} << 33) |
                      (u64{c.precision} << 48);
    }
    for (usize j = 0; j < l.ncount; ++j) p.counts |= u64{l.count_args[j]} << (8 * j);
    p.trail = u64{l.trail_off} | (u64{l.trail_len} << 32);
    p.head = u64{l.nslots} | (u64{l.ncount} << 8) | (u64{l.has_trailing} << 16) | (u64{l.need_specs} << 17) |
             (u64{1} << 18);
    return p;
  }
};

template <usize K>
constexpr Layout<K> compile_layout(const char* s, usize n, usize nargs) {
  Layout<K> out;
  bool piece_open = false;
  usize piece_begin = 0, piece_len = 0;
  auto add_slot = [&](u8 arg, const Placeholder* p) {
    if (out.nslots >= K) {
      out.ok = false;
      return;
    }
    CSlot& sl = out.slots[out.nslots++];
    sl.piece_off = static_cast<u32>(piece_begin);
    sl.piece_len = static_cast<u32>(piece_len);
    sl.arg = arg;
    sl.fill = U' ';
    sl.trait = T_DISPLAY;
    sl.align = ALIGN_UNSET;
    sl.width_kind = sl.precision_kind = CountSpec::Absent;
    if (!p) return;
    sl.trait = p->trait;
    sl.fill = p->fill;
    sl.flags = static_cast<u8>(p->flags);
    sl.align = p->align;
    auto count = [&](const CountSpec& c, u8& kind, u16& value) {
      kind = c.kind;
      if (c.kind == CountSpec::Literal) {
        if (c.value > 0xFFFF) out.ok = false;
        value = static_cast<u16>(c.value);
      } else if (c.kind == CountSpec::FromArg) {
        u16 j = 0;
        while (j < out.ncount && out.count_args[j] != c.value) ++j;
        if (j == out.ncount) {
          if (out.ncount >= K) {
            out.ok = false;
            return;
          }
          out.count_args[out.ncount++] = static_cast<u8>(c.value);
        }
        value = j;
      }
    };
    count(p->width, sl.width_kind, sl.width);
    count(p->precision, sl.precision_kind, sl.precision);
    if (!p->simple) out.need_specs = true;
  };
  parse(s, n, nargs,
        [&](usize b, usize e) {
          if (piece_open && piece_begin + piece_len == b) {
            piece_len += e - b;
            return;
          }
          if (piece_open) add_slot(DUMMY_ARG, nullptr);
          piece_begin = b;
          piece_len = e - b;
          piece_open = true;
        },
        [&](const Placeholder& p) {
          if (!piece_open) piece_begin = piece_len = 0;
          piece_open = false;
          add_slot(static_cast<u8>(p.arg), &p);
        });
  // A trailing piece is kept only when it has text (as a compiler lays out format strings).
  if (piece_open && piece_len > 0) {
    out.has_trailing = true;
    out.trail_off = static_cast<u32>(piece_begin);
    out.trail_len = static_cast<u32>(piece_len);
  }
  if (out.nslots + out.ncount > MAX_SLOTS) out.ok = false;
  return out;
}

}  // namespace fs

// A format string checked against the argument types at compile time. It also records where
// it was written (for panics) and carries its pre-computed `Arguments` layout.
template <class... Args>
class FormatString {
 public:
  static constexpr usize K = sizeof...(Args) + 1 < fs::MAX_SLOTS ? sizeof...(Args) + 1 : fs::MAX_SLOTS;

  template <usize N>
  consteval FormatString(const char (&s)[N], panic::location::Location at = panic::location::Location::caller())
      : str_(s), len_(N - 1), loc_(at) {
    constexpr bool display[] = {fs::has_trait<Args>(fs::T_DISPLAY)..., false};
    constexpr bool debug[] = {fs::has_trait<Args>(fs::T_DEBUG)..., false};
    constexpr bool lhex[] = {fs::has_trait<Args>(fs::T_LOWER_HEX)..., false};
    constexpr bool uhex[] = {fs::has_trait<Args>(fs::T_UPPER_HEX)..., false};
    constexpr bool oct[] = {fs::has_trait<Args>(fs::T_OCTAL)..., false};
    constexpr bool bin[] = {fs::has_trait<Args>(fs::T_BINARY)..., false};
    constexpr bool lexp[] = {fs::has_trait<Args>(fs::T_LOWER_EXP)..., false};
    constexpr bool uexp[] = {fs::has_trait<Args>(fs::T_UPPER_EXP)..., false};
    constexpr bool ptr[] = {fs::has_trait<Args>(fs::T_POINTER)..., false};
    constexpr bool count[] = {fs::is_count_v<::std::remove_cvref_t<Args>>..., false};
    bool used[sizeof...(Args) + 1] = {};
    fs::parse(s, N - 1, sizeof...(Args), [](usize, usize) {},
              [&](const fs::Placeholder& p) {
                bool ok = false;
                used[p.arg] = true;
                switch (p.trait) {
                  case fs::T_DISPLAY: ok = display[p.arg]; if (!ok) fs::format_string_error("argument has no Display form ({})"); break;
                  case fs::T_DEBUG: ok = debug[p.arg]; if (!ok) fs::format_string_error("argument has no Debug form ({:?})"); break;
                  case fs::T_LOWER_HEX: ok = lhex[p.arg]; if (!ok) fs::format_string_error("argument has no LowerHex form ({:x})"); break;
                  case fs::T_UPPER_HEX: ok = uhex[p.arg]; if (!ok) fs::format_string_error("argument has no UpperHex form ({:X})"); break;
                  case fs::T_OCTAL: ok = oct[p.arg]; if (!ok) fs::format_string_error("argument has no Octal form ({:o})"); break;
                  case fs::T_BINARY: ok = bin[p.arg]; if (!ok) fs::format_string_error("argument has no Binary form ({:b})"); break;
                  case fs::T_LOWER_EXP: ok = lexp[p.arg]; if (!ok) fs::format_string_error("argument has no LowerExp form ({:e})"); break;
                  case fs::T_UPPER_EXP: ok = uexp[p.arg]; if (!ok) fs::format_string_error("argument has no UpperExp form ({:E})"); break;
                  case fs::T_POINTER: ok = ptr[p.arg]; if (!ok) fs::format_string_error("argument has no Pointer form ({:p})"); break;
                }
                if (p.width.kind == CountSpec::FromArg) {
                  if (!count[p.width.value]) fs::format_string_error("width argument is not an integer");
                  used[p.width.value] = true;
                }
                if (p.precision.kind == CountSpec::FromArg) {
                  if (!count[p.precision.value]) fs::format_string_error("precision argument is not an integer");
                  used[p.precision.value] = true;
                }
              });
    for (usize i = 0; i < sizeof...(Args); ++i)
      if (!used[i]) fs::format_string_error("argument never used by the format string");
    fs::parse(s, N - 1, sizeof...(Args), [](usize, usize) {}, [](const fs::Placeholder& p) {
      if ((p.width.kind == CountSpec::Literal && p.width.value > 0xFFFF) ||
          (p.precision.kind == CountSpec::Literal && p.precision.value > 0xFFFF))
        fs::format_string_error("width or precision too large in format string: at most 65535");
    });
    fs::Layout<fs::MAX_SLOTS> full = fs::compile_layout<fs::MAX_SLOTS>(s, N - 1, sizeof...(Args));
    if (!full.ok)
      fs::format_string_error("format string too long: more than 64 placeholders, escaped braces and counts");
    layout_ = fs::PackedLayout<K>::pack(full);
    if (full.ok && full.nslots == 1 && !full.need_specs && !full.has_trailing && full.ncount == 0 &&
        full.slots[0].piece_len == 0)
      lone_ = static_cast<u8>(1 + full.slots[0].trait);
    // The same with a literal precision as its only option ("{:.3e}", "{:.17}").
    if (full.ok && full.nslots == 1 && full.need_specs && !full.has_trailing && full.ncount == 0 &&
        full.slots[0].piece_len == 0 && full.slots[0].fill == U' ' && full.slots[0].flags == 0 &&
        full.slots[0].align == ALIGN_UNSET && full.slots[0].width_kind == CountSpec::Absent &&
        full.slots[0].precision_kind == CountSpec::Literal) {
      lone_ = static_cast<u8>(1 + full.slots[0].trait);
      lone_precision_ = static_cast<u32>(full.slots[0].precision) + 1;
    }
  }

  constexpr const char* data() const noexcept { return str_; }
  constexpr usize size() const noexcept { return len_; }
  constexpr const panic::location::Location& location() const noexcept { return loc_; }
  // The pre-computed layout; `ok()` is false when it did not fit inline (the layout is then
  // recomputed at run time).
  constexpr const fs::PackedLayout<K>& layout() const noexcept { return layout_; }
  // The interface of the one placeholder when the string is that placeholder without options
  // and nothing else ("{}", "{:?}", "{:e}"...), else negative: the walk over such a string is
  // one call of the argument's formatting function with a fresh formatter.
  constexpr int lone() const noexcept { return static_cast<int>(lone_) - 1; }
  // 1 + the precision of a lone placeholder whose only option is a literal precision, or 0.
  constexpr u32 lone_precision() const noexcept { return lone_precision_; }

 private:
  const char* str_;
  usize len_;
  panic::location::Location loc_;
  fs::PackedLayout<K> layout_;
  u8 lone_ = 0;  // 1 + the interface of a lone placeholder, or 0
  u32 lone_precision_ = 0;
};

template <class... Args>
using format_string = FormatString<::std::type_identity_t<Args>...>;

namespace fs {

// Builds the `Arguments` described by `lay` over `s` and the argument values and hands them to
// `use`. Everything lives on the stack of this call.
template <usize K, class L, class Use, class... Args>
decltype(auto) with_layout(const char* s, const L& lay, Use&& use, const panic::location::Location& loc,
                           const Args&... args) {
  constexpr usize NA = sizeof...(Args);
  const void* ptrs[NA + 1] = {static_cast<const void*>(&args)..., nullptr};
  static constexpr FmtFn table[T_COUNT][NA + 1] = {
      {fn_for<Args>(T_DISPLAY)..., nullptr},   {fn_for<Args>(T_DEBUG)..., nullptr},
      {fn_for<Args>(T_LOWER_HEX)..., nullptr}, {fn_for<Args>(T_UPPER_HEX)..., nullptr},
      {fn_for<Args>(T_OCTAL)..., nullptr},     {fn_for<Args>(T_BINARY)..., nullptr},
      {fn_for<Args>(T_LOWER_EXP)..., nullptr}, {fn_for<Args>(T_UPPER_EXP)..., nullptr},
      {fn_for<Args>(T_POINTER)..., nullptr}};
  static constexpr Str EMPTY{};
  // Uninitialised storage: only the entries the layout uses are written.
  union Store {
    Store() {}
    Str pieces[K + 1];
  } ps;
  union ArgStore {
    ArgStore() {}
    ArgumentV1 v[K + K];
  } as;
  union SpecStore {
    SpecStore() {}
    ArgSpec v[K];
  } ss;
  usize counts[K + 1];
  const usize n = lay.slot_count();
  for (usize i = 0; i < n; ++i) {
    const CSlot sl = lay.slot(i);
    ps.pieces[i] = Str(s + sl.piece_off, sl.piece_len);
    if (sl.arg == DUMMY_ARG) as.v[i] = ArgumentV1{&EMPTY, &display_thunk<Str>};
    else as.v[i] = ArgumentV1{ptrs[sl.arg], table[sl.trait][sl.arg]};
  }
  const usize nc = lay.count_count();
  if (nc) {
    const usize values[NA + 1] = {count_of(args, loc)..., 0};
    for (usize j = 0; j < nc; ++j) {
      counts[j] = values[lay.count_arg(j)];
      as.v[n + j] = ArgumentV1::from_usize(&counts[j]);
    }
  }
  usize np = n;
  if (lay.trailing()) ps.pieces[np++] = Str(s + lay.trailing_off(), lay.trailing_len());
  const usize na = n + nc;
  if (lay.specs()) {
    for (usize i = 0; i < n; ++i) {
      const CSlot sl = lay.slot(i);
      auto count = [&](u8 kind, u16 v) {
        return CountSpec{static_cast<CountSpec::Kind>(kind), kind == CountSpec::FromArg ? n + v : usize{v}};
      };
      ss.v[i] = ArgSpec{i, count(sl.precision_kind, sl.precision), count(sl.width_kind, sl.width), sl.fill,
                        sl.flags, sl.align};
    }
    Arguments a = Arguments::new_v1_formatted(slice::Slice<const Str>(ps.pieces, np),
                                              slice::Slice<const ArgumentV1>(as.v, na),
                                              slice::Slice<const ArgSpec>(ss.v, n));
    return use(static_cast<const Arguments&>(a));
  }
  Arguments a = Arguments::new_v1(slice::Slice<const Str>(ps.pieces, np), slice::Slice<const ArgumentV1>(as.v, na));
  return use(static_cast<const Arguments&>(a));
}

// The same from the text alone: the layout is computed at run time.
template <class Use, class... Args>
decltype(auto) with_arguments_at(const char* s, usize n, Use&& use, const panic::location::Location& loc,
                                 const Args&... args) {
  const Layout<MAX_SLOTS> lay = compile_layout<MAX_SLOTS>(s, n, sizeof...(Args));
  return with_layout<MAX_SLOTS>(s, lay, static_cast<Use&&>(use), loc, args...);
}
template <class Use, class... Args>
decltype(auto) with_arguments(const char* s, usize n, Use&& use, const Args&... args) {
  return with_arguments_at(s, n, static_cast<Use&&>(use), KEEL_LOC_HERE("library/core/src/fmt"), args...);
}

// From a checked format string, with its pre-computed layout when it has one.
template <class Use, class... Args>
decltype(auto) with_arguments(const FormatString<::std::type_identity_t<Args>...>& f, Use&& use, const Args&... args) {
  using F = FormatString<::std::type_identity_t<Args>...>;
  if (KEEL_LIKELY(f.layout().ok()))
    return with_layout<F::K>(f.data(), f.layout(), static_cast<Use&&>(use), f.location(), args...);
  return with_arguments_at(f.data(), f.size(), static_cast<Use&&>(use), f.location(), args...);
}

}  // namespace fs

namespace fs {
// The walk over a lone placeholder (`FormatString::lone`).
template <class T>
Result format_lone(Write& out, u8 trait, const T& v) {
  Formatter f(out);
  return fn_for<T>(trait)(&v, f);
}
// The same with the formatter's precision set first (`FormatString::lone_precision`).
template <class T>
Result format_lone(Write& out, u8 trait, u32 precision1, const T& v) {
  Formatter f(out);
  if (precision1 != 0) f.precision_ = static_cast<usize>(precision1 - 1);
  return fn_for<T>(trait)(&v, f);
}
}  // namespace fs

// Writes the formatted text into `out`.
template <class... Args>
Result write_to(Write& out, const format_string<Args...>& fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 1)
    if (fmt.lone() >= 0) return fs::format_lone(out, static_cast<u8>(fmt.lone()), fmt.lone_precision(), args...);
  return fs::with_arguments(fmt, [&](const Arguments& a) { return fmt::write(out, a); }, args...);
}
// The same into a sink that lends its spare room: a lone placeholder of a value with a direct
// text form is laid out in place (the same bytes; when the room is short, the general path
// writes them, or fails as the sink does).
template <class S, class... Args>
  requires ::std::derived_from<S, Write> && SpareRoom<S>
Result write_to(S& out, const format_string<Args...>& fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 1 && (HasDirectText<Args> && ...)) {
    if (fmt.lone() >= 0 && fmt.lone_precision() == 0) {
      const u8 trait = static_cast<u8>(fmt.lone());
      const usize room = (DirectText<Args>::room(trait), ...);
      if (room != 0)
        if (char* p = out.spare(room)) {
          out.commit((DirectText<Args>::write(p, trait, args), ...));
          return Ok();
        }
    }
  }
  return write_to(static_cast<Write&>(out), fmt, args...);
}
// Writes through a formatter (into its sink, with fresh options).
template <class... Args>
Result write_to(Formatter& f, const format_string<Args...>& fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 1)
    if (fmt.lone() >= 0) return fs::format_lone(f.sink(), static_cast<u8>(fmt.lone()), fmt.lone_precision(), args...);
  return fs::with_arguments(fmt, [&](const Arguments& a) { return f.write_fmt(a); }, args...);
}

}  // namespace keel::core::fmt

namespace keel::core::panicking {
// Panics at `loc` with a formatted message.
template <class... Args>
KEEL_NORETURN KEEL_COLD void panic_at(const Location& loc, const fmt::format_string<Args...>& f, const Args&... args) {
  fmt::fs::with_arguments(f, [&](const fmt::Arguments& a) -> int { panic_fmt(a, loc); }, args...);
  __builtin_unreachable();
}
}  // namespace keel::core::panicking
