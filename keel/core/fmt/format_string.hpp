// Compile-time format strings: the C++ front-end that turns "x = {:>8.3}" and its arguments
// into the `Arguments` the engine walks.
//
//   keel::format("{} is {:#x}", name, 255)      // -> String "name is 0xff"
//   keel::write(sink, "{:?}", value)           // into any fmt::Write
//
// Grammar of a placeholder: `{` [position] [`:` [[fill]align][sign][`#`][`0`][width][`.`precision][type]] `}`
// with align `<` `^` `>`, sign `+` `-`, width and precision a number or `N$` (argument N), the
// precision also `*` (the next argument), and type one of (none: Display) `?` `x?` `X?` `x` `X`
// `o` `b` `e` `E` `p`. `{{` and `}}` stand for braces. A bad string, a position past the
// arguments, or a type without the requested form is a compile error naming the problem.
#pragma once

#include <type_traits>

#include "keel/core/fmt/mod.hpp"

namespace keel::core::fmt {

namespace fs {

enum Trait : u8 { T_DISPLAY, T_DEBUG, T_LOWER_HEX, T_UPPER_HEX, T_OCTAL, T_BINARY, T_LOWER_EXP, T_UPPER_EXP, T_POINTER, T_COUNT };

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
    while (digit(j)) v = v * 10 + static_cast<usize>(s[j++] - '0');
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
constexpr bool is_count_v = ::std::is_integral_v<T> && !::std::is_same_v<T, bool>;

}  // namespace fs

// A format string checked against the argument types at compile time. It also records where
// it was written, for panics.
template <class... Args>
class FormatString {
 public:
  template <usize N>
  consteval FormatString(const char (&s)[N], ::std::source_location at = ::std::source_location::current())
      : str_(s), len_(N - 1), loc_(panic::location::Location::caller(at)) {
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
    usize phs = 0, splits = 0, prev_end = USIZE_MAX;
    fs::parse(s, N - 1, sizeof...(Args),
              [&](usize b, usize e) {
                if (prev_end != USIZE_MAX && b != prev_end) ++splits;
                prev_end = e;
              },
              [&](const fs::Placeholder& p) {
                ++phs;
                prev_end = USIZE_MAX;
                bool ok = false;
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
                if (p.width.kind == CountSpec::FromArg && !count[p.width.value])
                  fs::format_string_error("width argument is not an integer");
                if (p.precision.kind == CountSpec::FromArg && !count[p.precision.value])
                  fs::format_string_error("precision argument is not an integer");
              });
    if (phs + splits + sizeof...(Args) > fs::MAX_SLOTS)
      fs::format_string_error("format string too long: more than 64 placeholders and escaped braces");
  }

  constexpr const char* data() const noexcept { return str_; }
  constexpr usize size() const noexcept { return len_; }
  constexpr const panic::location::Location& location() const noexcept { return loc_; }

 private:
  const char* str_;
  usize len_;
  panic::location::Location loc_;
};

template <class... Args>
using format_string = FormatString<::std::type_identity_t<Args>...>;

namespace fs {

// Builds the `Arguments` of a format string over its argument values and hands them to `use`.
// Everything lives on the stack of this call.
template <class Use, class... Args>
decltype(auto) with_arguments(const char* s, usize n, Use&& use, const Args&... args) {
  constexpr usize NA = sizeof...(Args);
  const void* ptrs[NA + 1] = {static_cast<const void*>(&args)..., nullptr};
  static constexpr FmtFn table[T_COUNT][NA + 1] = {
      {fn_for<Args>(T_DISPLAY)..., nullptr},   {fn_for<Args>(T_DEBUG)..., nullptr},
      {fn_for<Args>(T_LOWER_HEX)..., nullptr}, {fn_for<Args>(T_UPPER_HEX)..., nullptr},
      {fn_for<Args>(T_OCTAL)..., nullptr},     {fn_for<Args>(T_BINARY)..., nullptr},
      {fn_for<Args>(T_LOWER_EXP)..., nullptr}, {fn_for<Args>(T_UPPER_EXP)..., nullptr},
      {fn_for<Args>(T_POINTER)..., nullptr}};
  usize counts[NA + 1] = {};
  {
    usize k = 0;
    ((counts[k++] = [&] {
       if constexpr (is_count_v<::std::remove_cvref_t<Args>>) return static_cast<usize>(args);
       else return usize{0};
     }()),
     ...);
  }
  Str pieces[MAX_SLOTS + 1];
  ArgumentV1 argv[MAX_SLOTS];
  ArgSpec specs[MAX_SLOTS];
  usize np = 0, na = 0, ns = 0;
  bool need_specs = false;
  bool piece_open = false;
  const char* piece_begin = s;
  usize piece_len = 0;
  static constexpr Str EMPTY{};
  auto slot = [&](const void* value, FmtFn fn, const Placeholder* p) {
    argv[na] = ArgumentV1{value, fn};
    if (p) specs[ns] = ArgSpec{na, p->precision, p->width, p->fill, p->flags, p->align};
    else specs[ns] = ArgSpec{na, {CountSpec::Absent, 0}, {CountSpec::Absent, 0}, U' ', 0, ALIGN_UNSET};
    ++na;
    ++ns;
  };
  parse(s, n, NA,
        [&](usize b, usize e) {
          if (piece_open && piece_begin + piece_len == s + b) {
            piece_len += e - b;
            return;
          }
          if (piece_open) {
            // An escaped brace splits the literal text in two runs that are not contiguous in
            // the format string: they become two pieces around a slot printing nothing.
            pieces[np++] = Str(piece_begin, piece_len);
            slot(&EMPTY, &display_thunk<Str>, nullptr);
          }
          piece_begin = s + b;
          piece_len = e - b;
          piece_open = true;
        },
        [&](const Placeholder& p) {
          pieces[np++] = Str(piece_begin, piece_len);
          piece_open = false;
          if (!p.simple) need_specs = true;
          slot(ptrs[p.arg], table[p.trait][p.arg], &p);
        });
  if (piece_open) pieces[np++] = Str(piece_begin, piece_len);
  // FromArg counts point at count slots appended after the value slots, one per argument used.
  usize count_slot[NA + 1];
  for (usize i = 0; i <= NA; ++i) count_slot[i] = USIZE_MAX;
  for (usize i = 0; i < ns; ++i) {
    for (CountSpec* c : {&specs[i].width, &specs[i].precision}) {
      if (c->kind != CountSpec::FromArg) continue;
      usize a = c->value;
      if (count_slot[a] == USIZE_MAX) {
        count_slot[a] = na;
        argv[na++] = ArgumentV1::from_usize(&counts[a]);
      }
      c->value = count_slot[a];
    }
  }
  // Pieces that are empty at the end still count as the trailing piece.
  Arguments a = need_specs ? Arguments::new_v1_formatted(slice::Slice<const Str>(pieces, np),
                                                         slice::Slice<const ArgumentV1>(argv, na),
                                                         slice::Slice<const ArgSpec>(specs, ns))
                           : Arguments::new_v1(slice::Slice<const Str>(pieces, np),
                                               slice::Slice<const ArgumentV1>(argv, na));
  return use(static_cast<const Arguments&>(a));
}

}  // namespace fs

// Writes the formatted text into `out`.
template <class... Args>
Result write_to(Write& out, format_string<Args...> fmt, const Args&... args) {
  return fs::with_arguments(fmt.data(), fmt.size(), [&](const Arguments& a) { return fmt::write(out, a); }, args...);
}
// Writes through a formatter (into its sink, with fresh options).
template <class... Args>
Result write_to(Formatter& f, format_string<Args...> fmt, const Args&... args) {
  return fs::with_arguments(fmt.data(), fmt.size(), [&](const Arguments& a) { return f.write_fmt(a); }, args...);
}

}  // namespace keel::core::fmt

namespace keel::core::panicking {
// Panics at `loc` with a formatted message.
template <class... Args>
KEEL_NORETURN KEEL_COLD void panic_at(const Location& loc, fmt::format_string<Args...> f, const Args&... args) {
  fmt::fs::with_arguments(f.data(), f.size(), [&](const fmt::Arguments& a) -> int { panic_fmt(a, loc); }, args...);
  __builtin_unreachable();
}
}  // namespace keel::core::panicking
