/*
 * Turns a linker symbol into two readable texts, one full and one shortened. `try_demangle` offers
 * the name to the legacy scheme first and hands what that refuses to the C++ runtime's demangler,
 * provided it starts with `_Z`. The legacy path splits the name into length-prefixed components,
 * requires a hash as the last one, and decodes the others escape by escape. The C++ path shortens
 * its result by cutting clone suffixes, then parameters. No state is kept between calls.
 */
#include "keel/backtrace/symbolize/demangle.hpp"

#include <cxxabi.h>

#include "keel/std/sys/unix/libc.hpp"

namespace keel::std::backtrace_keel::symbolize::demangle {

using ::keel::alloc::string::String;
using core::option::None;
using core::option::Option;
using core::str::Str;

namespace {

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_hash(Str s) {
  if (s.len() != 17 || s.data()[0] != 'h') return false;
  for (usize i = 1; i < 17; ++i)
    if (!is_hex_lower(s.data()[i])) return false;
  return true;
}

// Appends one path component with the scheme's escapes decoded; false if an escape is bad.
bool push_component(String& out, Str c) {
  const char* p = c.data();
  usize n = c.len();
  usize i = 0;
  if (n >= 2 && p[0] == '_' && p[1] == '$') i = 1;  // a leading `_$` stands for `$`
  while (i < n) {
    if (p[i] == '.') {
      if (i + 1 < n && p[i + 1] == '.') {
        out.push_str(Str("::"));
        i += 2;
      } else {
        out.push_str(Str("."));
        ++i;
      }
      continue;
    }
    if (p[i] != '$') {
      usize j = i;
      while (j < n && p[j] != '$' && p[j] != '.') ++j;
      out.push_str(Str(p + i, j - i));
      i = j;
      continue;
    }
    usize j = i + 1;
    while (j < n && p[j] != '$') ++j;
    // An escape without its closing `$` fails the whole component. `out` may already hold decoded
    // text by then, so the caller must discard it on false.
    if (j >= n) return false;
    Str esc(p + i + 1, j - i - 1);
    struct E {
      const char* code;
      const char* text;
    };
    static const E table[] = {{"SP", "@"}, {"BP", "*"}, {"RF", "&"}, {"LT", "<"}, {"GT", ">"},
                              {"LP", "("}, {"RP", ")"}, {"C", ","}};
    bool found = false;
    for (const E& e : table)
      if (esc == Str(e.code)) {
        out.push_str(Str(e.text));
        found = true;
      }
    if (!found) {
      if (esc.len() < 2 || esc.data()[0] != 'u') return false;
      u32 v = 0;
      for (usize k = 1; k < esc.len(); ++k) {
        char ch = esc.data()[k];
        // At most six digits are accepted, so `v` stays within 24 bits and cannot overflow. For
        // example `$u7e$` gives 7 * 16 + 14 = 126, which is `~`.
        if (!is_hex_lower(ch) || k > 6) return false;
        v = v * 16 + static_cast<u32>(ch <= '9' ? ch - '0' : ch - 'a' + 10);
      }
      // Surrogates and values past 0x10ffff are not valid code points, and control characters are
      // refused too.
      if (v > 0x10ffff || (v >= 0xd800 && v < 0xe000) || v < 0x20) return false;
      out.push(static_cast<char32_t>(v));
    }
    i = j + 1;
  }
  return true;
}

}  // namespace

// For example `_ZN3foo3bar17h0123456789abcdefE` gives the alternate form `foo::bar` and the full
// form `foo::bar::h0123456789abcdef`.
Option<Demangled> demangle_legacy(Str name) {
  const char* p = name.data();
  usize n = name.len();
  usize i;
  if (n > 3 && p[0] == '_' && p[1] == 'Z' && p[2] == 'N') i = 3;
  else if (n > 4 && p[0] == '_' && p[1] == '_' && p[2] == 'Z' && p[3] == 'N') i = 4;
  else if (n > 2 && p[0] == 'Z' && p[1] == 'N') i = 2;
  else return None;
  // Components up to `E`; the last one must be the hash.
  struct C {
    usize at, len;
  };
  C comps[64];
  usize count = 0;
  while (i < n && p[i] != 'E') {
    if (p[i] < '0' || p[i] > '9') return None;
    usize len = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
      len = len * 10 + static_cast<usize>(p[i] - '0');
      // Checked after each digit, so a long run of digits is refused before `len` can overflow.
      if (len > n) return None;
      ++i;
    }
    // `i` never exceeds `n` here, so the subtraction cannot wrap, whereas `i + len` would need its
    // own overflow reasoning.
    if (len == 0 || len > n - i || count == 64) return None;
    comps[count++] = C{i, len};
    i += len;
  }
  if (i >= n || p[i] != 'E' || count < 2) return None;
  // Anything after the `E` must be a suffix like ".llvm.1234" that the full form keeps.
  Str rest(p + i + 1, n - i - 1);
  // This also turns away C++ functions: `_ZN2ns1fEv` leaves `v` after the `E`.
  if (!rest.is_empty() && rest.data()[0] != '.') return None;
  if (!is_hash(Str(p + comps[count - 1].at, comps[count - 1].len))) return None;
  Demangled d;
  for (usize k = 0; k + 1 < count; ++k) {
    if (k) d.alternate.push_str(Str("::"));
    if (!push_component(d.alternate, Str(p + comps[k].at, comps[k].len))) return None;
  }
  d.full = String(d.alternate);
  d.full.push_str(Str("::"));
  d.full.push_str(Str(p + comps[count - 1].at, comps[count - 1].len));
  return core::option::Some(::std::move(d));
}

Str without_parameters(Str s) noexcept {
  const char* p = s.data();
  usize n = s.len();
  // Qualifiers after the parameter list.
  for (bool again = true; again;) {
    again = false;
    for (const char* q : {" const", " volatile", " &&", " &", " noexcept"}) {
      usize l = __builtin_strlen(q);
      if (n >= l && __builtin_memcmp(p + n - l, q, l) == 0) {
        n -= l;
        again = true;
      }
    }
  }
  if (n == 0 || p[n - 1] != ')') return s;
  // The last character is `)`, so `depth` is at least 1 before any `(` is met and the decrement
  // cannot wrap. Counting from the end skips nested lists: `f(void (*)(int))` is cut to `f`.
  usize depth = 0;
  for (usize i = n; i > 0; --i) {
    char c = p[i - 1];
    if (c == ')') ++depth;
    else if (c == '(') {
      if (--depth == 0) {
        // Cutting here would leave an empty name, so the text is returned whole.
        if (i - 1 == 0) return s;
        return Str(p, i - 1);
      }
    }
  }
  return s;
}

Option<Demangled> try_demangle(Str name) {
  // Legacy names also begin with `_Z` and would pass as C++ nested names, leaving the hash in the
  // alternate form, so this scheme has to be tried first.
  if (auto d = demangle_legacy(name); d.is_some()) return d;
  // C++ (Itanium) names start with `_Z`.
  if (name.len() < 3 || name.data()[0] != '_' || name.data()[1] != 'Z') return None;
  char buf[1024];
  // The strict comparison leaves room for the terminator: 1023 bytes fit, 1024 go to the heap.
  char* z = name.len() < sizeof buf ? buf : nullptr;
  String owned;
  if (!z) {
    owned = String(name);
    owned.push('\0');
    z = const_cast<char*>(owned.as_str().data());
  } else {
    __builtin_memcpy(buf, name.data(), name.len());
    buf[name.len()] = 0;
  }
  int status = 0;
  char* out = abi::__cxa_demangle(z, nullptr, nullptr, &status);
  if (status != 0 || !out) {
    if (out) sys::unix::libc::calls().free(out);
    return None;
  }
  Demangled d;
  d.full = String(Str(out));
  // The runtime allocated `out` with malloc, so it is freed here, once its text has been copied.
  sys::unix::libc::calls().free(out);
  // The alternate form drops clone suffixes (" [clone .cold]") with the parameters.
  Str cut = d.full.as_str();
  // The suffix must go first, because `without_parameters` cuts only text ending in `)` or a
  // qualifier: `f(int) [clone .cold]` becomes `f(int)`, then `f`.
  if (auto at = cut.find(Str(" [clone ")); at.is_some()) cut = Str(cut.data(), *at);
  d.alternate = String(without_parameters(cut));
  return core::option::Some(::std::move(d));
}

}  // namespace keel::std::backtrace_keel::symbolize::demangle
