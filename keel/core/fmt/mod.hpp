// The formatting engine: the text-sink interface `Write`, the `Formatter` that value formatters
// write through, the pre-compiled `Arguments` and the walk `write` that runs them.
//
// Nothing here allocates. Every operation returns `fmt::Result`: success, or `fmt::Error` when
// the sink (or a formatting function) failed; output written before a failure stays written.
#pragma once

#include "keel/core/fmt/traits.hpp"
#include "keel/core/fwd.hpp"
#include "keel/core/option/option.hpp"
#include "keel/core/result/result.hpp"
#include "keel/core/slice/slice.hpp"
#include "keel/core/str/str.hpp"

namespace keel::core::num::fmt {
struct Formatted;
}

namespace keel::core::fmt {

using option::None;
using option::Option;
using result::Err;
using result::Ok;
using str::Str;

// The unit error of formatting.
struct Error {
  constexpr Str description() const noexcept { return Str("an error occurred when formatting an argument"); }
  friend constexpr bool operator==(Error, Error) noexcept { return true; }
};

enum class Alignment : u8 { Left = 0, Right = 1, Center = 2 };
inline constexpr u8 ALIGN_LEFT = 0, ALIGN_RIGHT = 1, ALIGN_CENTER = 2, ALIGN_UNSET = 3;

// Flag bits of `ArgSpec::flags` and `Formatter::flags_`.
inline constexpr u32 FLAG_SIGN_PLUS = 0x01, FLAG_SIGN_MINUS = 0x02, FLAG_ALTERNATE = 0x04,
                     FLAG_SIGN_AWARE_ZERO_PAD = 0x08, FLAG_DEBUG_LOWER_HEX = 0x10,
                     FLAG_DEBUG_UPPER_HEX = 0x20;

// A text sink. Slots in order: write_str (required), write_char, write_fmt.
class KEEL_EXPORT Write {
 public:
  virtual Result write_str(Str s) = 0;
  // Encodes `c` as UTF-8 (1 to 4 bytes) and writes it with `write_str`.
  virtual Result write_char(char32_t c);
  // Runs `fmt::write` with this sink.
  virtual Result write_fmt(const Arguments& args);

 protected:
  ~Write() = default;
};

// An argument slot: the value and its formatting function.
struct ArgumentV1 {
  const void* value;
  FmtFn formatter;

  template <class T>
  static ArgumentV1 new_display(const T& v) noexcept {
    return {&v, &display_thunk<T>};
  }
  template <class T>
  static ArgumentV1 new_debug(const T& v) noexcept {
    return {&v, &debug_thunk<T>};
  }
  // A count argument for `FromArg` widths and precisions.
  static inline ArgumentV1 from_usize(const usize* n) noexcept;
  // The count behind this argument, if it was made by `from_usize`.
  inline Option<usize> as_usize() const noexcept;
};

// The marker formatting function of count arguments. Its address identifies them; it is never
// called.
KEEL_EXPORT Result USIZE_MARKER(const void* v, Formatter& f);

inline ArgumentV1 ArgumentV1::from_usize(const usize* n) noexcept { return ArgumentV1{n, &USIZE_MARKER}; }
inline Option<usize> ArgumentV1::as_usize() const noexcept {
  if (formatter == &USIZE_MARKER) return *static_cast<const usize*>(value);
  return None;
}

struct CountSpec {
  enum Kind : u8 { Literal = 0, FromArg = 1, Absent = 2 };
  Kind kind;
  usize value;
};

struct ArgSpec {
  usize position;
  CountSpec precision;
  CountSpec width;
  char32_t fill;
  u32 flags;
  u8 align;
};

// A pre-compiled format: literal pieces, optional placement records, argument slots. Borrowed.
struct Arguments {
  slice::Slice<const Str> pieces;
  const ArgSpec* specs_ptr;  // null: no placement records
  usize specs_len;
  slice::Slice<const ArgumentV1> args;

  static Arguments new_v1(slice::Slice<const Str> pieces, slice::Slice<const ArgumentV1> args) noexcept {
    return Arguments{pieces, nullptr, 0, args};
  }
  static Arguments new_v1_formatted(slice::Slice<const Str> pieces, slice::Slice<const ArgumentV1> args,
                                    slice::Slice<const ArgSpec> specs) noexcept {
    return Arguments{pieces, specs.data(), specs.len(), args};
  }
  static Arguments new_const(slice::Slice<const Str> pieces) noexcept {
    return Arguments{pieces, nullptr, 0, slice::Slice<const ArgumentV1>()};
  }
  Option<slice::Slice<const ArgSpec>> specs() const noexcept {
    if (!specs_ptr) return None;
    return slice::Slice<const ArgSpec>(specs_ptr, specs_len);
  }
  // The whole text when it is a constant: "" for no pieces and no arguments, the piece for
  // exactly one piece and no arguments, otherwise nothing.
  KEEL_EXPORT Option<Str> as_str() const noexcept;
  // The capacity `alloc::fmt::format` reserves: the literal length L with no arguments; 0 when
  // the text starts with an argument and L < 16; else 2 L (0 if that overflows).
  KEEL_EXPORT usize estimated_capacity() const noexcept;
};

// The walk: writes `args` into `out`.
KEEL_EXPORT Result write(Write& out, const Arguments& args);

// A reference to a value with a `Debug` form: its address and its formatting function. Built
// implicitly from any value whose type specialises `Debug` (it borrows the value).
struct DebugRef {
  const void* value;
  FmtFn fmt;

  constexpr DebugRef(const void* v, FmtFn f) noexcept : value(v), fmt(f) {}
  template <class T>
    requires(!::std::same_as<T, DebugRef>) && HasDebug<T>
  DebugRef(const T& v) noexcept : value(static_cast<const void*>(&v)), fmt(&debug_thunk<T>) {}
};

namespace builders {
class DebugStruct;
class DebugTuple;
class DebugList;
class DebugSet;
class DebugMap;
}  // namespace builders
using builders::DebugList;
using builders::DebugMap;
using builders::DebugSet;
using builders::DebugStruct;
using builders::DebugTuple;

class KEEL_EXPORT Formatter {
 public:
  explicit Formatter(Write& buf) noexcept
      : width_(None), precision_(None), buf_(&buf), flags_(0), fill_(U' '), align_(ALIGN_UNSET) {}

  // Text with precision truncation and width padding (widths counted in scalars).
  Result pad(Str s);
  // An integer's sign, prefix (written only in the alternate form) and digits, padded.
  Result pad_integral(bool is_nonnegative, Str prefix, Str digits);
  // A formatted number with padding, and without.
  Result pad_formatted_parts(const core::num::fmt::Formatted& formatted);
  Result write_formatted_parts(const core::num::fmt::Formatted& formatted);

  Result write_str(Str s) { return buf_->write_str(s); }
  Result write_char(char32_t c) { return buf_->write_char(c); }
  // Nested arguments get a fresh formatter, not this one's options.
  Result write_fmt(const Arguments& args) { return fmt::write(*buf_, args); }

  // Structured debug output (see builders.hpp). Each writes its opening text at once.
  builders::DebugStruct debug_struct(Str name);
  builders::DebugTuple debug_tuple(Str name);
  builders::DebugList debug_list();
  builders::DebugSet debug_set();
  builders::DebugMap debug_map();
  // `debug_struct(name)`, one `field` per name and value, `finish`.
  Result debug_struct_field1_finish(Str name, Str n1, DebugRef v1);
  Result debug_struct_field2_finish(Str name, Str n1, DebugRef v1, Str n2, DebugRef v2);
  Result debug_struct_field3_finish(Str name, Str n1, DebugRef v1, Str n2, DebugRef v2, Str n3, DebugRef v3);
  Result debug_struct_field4_finish(Str name, Str n1, DebugRef v1, Str n2, DebugRef v2, Str n3, DebugRef v3,
                                    Str n4, DebugRef v4);
  Result debug_struct_field5_finish(Str name, Str n1, DebugRef v1, Str n2, DebugRef v2, Str n3, DebugRef v3,
                                    Str n4, DebugRef v4, Str n5, DebugRef v5);
  // Any number of fields; panics (an equality assertion) unless both lists have one entry per
  // field.
  Result debug_struct_fields_finish(Str name, slice::Slice<const Str> names, slice::Slice<const DebugRef> values);
  // `debug_tuple(name)`, one `field` per value, `finish`.
  Result debug_tuple_field1_finish(Str name, DebugRef v1);
  Result debug_tuple_field2_finish(Str name, DebugRef v1, DebugRef v2);
  Result debug_tuple_field3_finish(Str name, DebugRef v1, DebugRef v2, DebugRef v3);
  Result debug_tuple_field4_finish(Str name, DebugRef v1, DebugRef v2, DebugRef v3, DebugRef v4);
  Result debug_tuple_field5_finish(Str name, DebugRef v1, DebugRef v2, DebugRef v3, DebugRef v4, DebugRef v5);
  Result debug_tuple_fields_finish(Str name, slice::Slice<const DebugRef> values);

  u32 flags() const noexcept { return flags_; }
  char32_t fill() const noexcept { return fill_; }
  Option<Alignment> align() const noexcept {
    if (align_ > ALIGN_CENTER) return None;
    return static_cast<Alignment>(align_);
  }
  Option<usize> width() const noexcept { return width_; }
  Option<usize> precision() const noexcept { return precision_; }
  bool sign_plus() const noexcept { return flags_ & FLAG_SIGN_PLUS; }
  bool sign_minus() const noexcept { return flags_ & FLAG_SIGN_MINUS; }
  bool alternate() const noexcept { return flags_ & FLAG_ALTERNATE; }
  bool sign_aware_zero_pad() const noexcept { return flags_ & FLAG_SIGN_AWARE_ZERO_PAD; }
  bool debug_lower_hex() const noexcept { return flags_ & FLAG_DEBUG_LOWER_HEX; }
  bool debug_upper_hex() const noexcept { return flags_ & FLAG_DEBUG_UPPER_HEX; }

  // The sink this formatter writes to.
  Write& sink() noexcept { return *buf_; }

  // Writes `n` fill characters before the content per the alignment (default `dflt`) and
  // returns how many go after it.
  Result emit_padding(usize n, u8 dflt, usize* post);
  Result emit_post_padding(usize post);

  // The formatter's state; formatting functions inside the library read and restore it.
  Option<usize> width_;
  Option<usize> precision_;
  Write* buf_;
  u32 flags_;
  char32_t fill_;
  u8 align_;
};

template <template <class, class> class Trait, class T>
Result thunk(const void* v, Formatter& f) {
  return Trait<T, void>::fmt(*static_cast<const T*>(v), f);
}
template <class T>
Result display_thunk(const void* v, Formatter& f) {
  return Display<T>::fmt(*static_cast<const T*>(v), f);
}
template <class T>
Result debug_thunk(const void* v, Formatter& f) {
  return Debug<T>::fmt(*static_cast<const T*>(v), f);
}

// A sink that lends its spare room: `spare(need)` is where the next bytes go when at least
// `need` bytes are free (else null), and `commit(n)` appends the n bytes written there. The
// bytes of the room past the committed ones may be left changed.
template <class S>
concept SpareRoom = requires(S& s, usize n) {
  { s.spare(n) } -> ::std::same_as<char*>;
  s.commit(n);
};

// A `Write` sink that counts into a fixed buffer and fails when it is full.
class KEEL_EXPORT FixedBuf final : public Write {
 public:
  FixedBuf(char* buf, usize cap) noexcept : buf_(buf), cap_(cap), len_(0) {}
  Result write_str(Str s) override;
  Str as_str() const noexcept { return Str(buf_, len_); }
  usize len() const noexcept { return len_; }
  char* spare(usize need) noexcept { return cap_ - len_ >= need ? buf_ + len_ : nullptr; }
  void commit(usize n) noexcept { len_ += n; }

 private:
  char* buf_;
  usize cap_;
  usize len_;
};

// The number of Unicode scalars in `s` (bytes that are not UTF-8 continuation bytes).
KEEL_EXPORT usize char_count(Str s) noexcept;

}  // namespace keel::core::fmt

// The parts of the engine, each depending only on the declarations above.
#include "keel/core/fmt/builders.hpp"
#include "keel/core/fmt/num.hpp"
#include "keel/core/fmt/primitives.hpp"
