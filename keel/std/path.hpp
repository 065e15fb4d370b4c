// Paths: `Path` (borrowed) and `PathBuf` (owned, growable) over OS strings, given a structure
// without touching the file system.
//
//   Path p = "/usr/lib/libkeel.so";
//   p.file_name()      // Some("libkeel.so")
//   p.extension()      // Some("so")
//   p.parent()         // Some("/usr/lib")
//   for (auto c = p.components(); auto part = c.next();) use(*part);   // RootDir, Normal "usr", ...
//   PathBuf q = p.with_extension("a");                                  // "/usr/lib/libkeel.a"
//   keel::format("{}", p.display())                                     // invalid bytes as U+FFFD
//
// A path is split lazily into components; every query (parent, file name, extension, prefix
// tests, comparison, hashing) is computed from them, so redundant separators and interior "."
// components never change a result: "a//b" == "a/./b" == "a/b/". The only separator is '/', and
// there are no prefixes (the `Prefix` kinds exist in the types but are never produced). Nothing
// here validates or copies more than the bytes; nothing here can fail except `strip_prefix`.
#pragma once

#include <compare>

#include "keel/core/hash/mod.hpp"
#include "keel/std/ffi/os_str.hpp"
#include "keel/std/io/error.hpp"

namespace keel::std::path {

using ::keel::alloc::string::String;
using ::keel::std::ffi::OsStr;
using ::keel::std::ffi::OsString;
using core::option::Option;
using core::str::Str;
using Bytes = core::slice::Slice<const u8>;

inline constexpr char32_t MAIN_SEPARATOR = U'/';
inline constexpr Str MAIN_SEP_STR = Str("/", 1);
inline constexpr bool is_separator(char32_t c) noexcept { return c == U'/'; }
inline constexpr bool is_sep_byte(u8 b) noexcept { return b == '/'; }

class Path;
class PathBuf;
class Components;

// The prefix kinds of platforms that have them. Never produced here.
enum class PrefixKind : u8 { Verbatim, VerbatimUNC, VerbatimDisk, DeviceNS, UNC, Disk };

struct PrefixComponent {
  OsStr raw;
  PrefixKind kind;
  OsStr as_os_str() const noexcept { return raw; }
};

// One piece of a path. Ordered by alternative first (Prefix < RootDir < CurDir < ParentDir <
// Normal), then `Normal` values by their bytes.
class KEEL_EXPORT Component {
 public:
  enum Tag : u8 { Prefix, RootDir, CurDir, ParentDir, Normal };

  static Component root_dir() noexcept { return Component(RootDir, OsStr()); }
  static Component cur_dir() noexcept { return Component(CurDir, OsStr()); }
  static Component parent_dir() noexcept { return Component(ParentDir, OsStr()); }
  // `s` is never empty and never contains '/'.
  static Component normal(OsStr s) noexcept { return Component(Normal, s); }
  static Component prefix(PrefixComponent p) noexcept { return Component(Prefix, p.raw, p.kind); }

  Tag tag() const noexcept { return tag_; }
  bool is_normal() const noexcept { return tag_ == Normal; }
  // "/" for RootDir, "." for CurDir, ".." for ParentDir, the text of Normal and Prefix.
  OsStr as_os_str() const noexcept {
    switch (tag_) {
      case RootDir: return OsStr(Str("/", 1));
      case CurDir: return OsStr(Str(".", 1));
      case ParentDir: return OsStr(Str("..", 2));
      default: return text_;
    }
  }
  inline Path as_path() const noexcept;
  // The prefix of a `Prefix` component (never produced on this platform).
  PrefixComponent prefix_component() const noexcept { return PrefixComponent{text_, kind_}; }

  friend bool operator==(const Component& a, const Component& b) noexcept {
    return a.tag_ == b.tag_ && (a.tag_ != Normal && a.tag_ != Prefix ? true : a.text_ == b.text_);
  }
  friend ::std::strong_ordering operator<=>(const Component& a, const Component& b) noexcept {
    if (a.tag_ != b.tag_) return a.tag_ <=> b.tag_;
    if (a.tag_ == Normal || a.tag_ == Prefix) return a.text_ <=> b.text_;
    return ::std::strong_ordering::equal;
  }

 private:
  Component(Tag t, OsStr s, PrefixKind k = PrefixKind::Disk) noexcept : tag_(t), kind_(k), text_(s) {}
  Tag tag_;
  PrefixKind kind_;
  OsStr text_;
};

// How far one end of a component iterator has got. Ordered, so that `front > back` can be tested.
enum class State : u8 { Prefix = 0, StartDir = 1, Body = 2, Done = 3 };

// The components of a path, from either end (mixing both on one iterator is allowed).
class KEEL_EXPORT Components {
 public:
  explicit Components(Bytes path) noexcept
      : path_(path), has_physical_root_(!path.is_empty() && path.data()[0] == '/'), front_(State::Prefix),
        back_(State::Body) {}

  // Inline: it is the hot loop of every path query.
  inline Option<Component> next() noexcept;
  Option<Component> next_back() noexcept;
  // What is left to iterate, as a path (leading and trailing separators and "." dropped).
  inline Path as_path() const noexcept;

  // Range-for over the remaining components (from the front).
  struct Sentinel {};
  class Cursor {
   public:
    explicit Cursor(Components* c) : c_(c), cur_(c->next()) {}
    Component operator*() const noexcept { return *cur_; }
    Cursor& operator++() noexcept {
      cur_ = c_->next();
      return *this;
    }
    friend bool operator==(const Cursor& a, Sentinel) noexcept { return a.cur_.is_none(); }

   private:
    Components* c_;
    Option<Component> cur_;
  };
  Cursor begin() noexcept { return Cursor(this); }
  Sentinel end() noexcept { return {}; }

  // Internals, for the comparison and the tests.
  Bytes remaining_bytes() const noexcept { return path_; }
  State front() const noexcept { return front_; }
  State back() const noexcept { return back_; }
  bool has_physical_root() const noexcept { return has_physical_root_; }
  // The fast-path byte comparison, then component by component.
  KEEL_EXPORT friend ::std::strong_ordering compare_components(Components left, Components right) noexcept;
  friend bool operator==(const Components& a, const Components& b) noexcept {
    return compare_components(a, b) == ::std::strong_ordering::equal;
  }

 private:
  bool finished() const noexcept { return front_ == State::Done || back_ == State::Done || front_ > back_; }
  bool include_cur_dir() const noexcept;
  usize len_before_body() const noexcept;
  // (bytes consumed, component or nothing) for the next piece from the front / the back.
  struct Parsed {
    usize size;
    Option<Component> comp;
  };
  Parsed parse_next_component() const noexcept;
  Parsed parse_next_component_back() const noexcept;
  void trim_left() noexcept;
  void trim_right() noexcept;
  void set_path(const u8* p, usize n) noexcept { path_ = Bytes(p, n); }

  Bytes path_;
  bool has_physical_root_;
  State front_;
  State back_;
};

// The components as OS strings.
class KEEL_EXPORT Iter {
 public:
  explicit Iter(Components c) noexcept : inner_(c) {}
  Option<OsStr> next() noexcept {
    auto c = inner_.next();
    if (c.is_none()) return core::option::None;
    return c->as_os_str();
  }
  Option<OsStr> next_back() noexcept {
    auto c = inner_.next_back();
    if (c.is_none()) return core::option::None;
    return c->as_os_str();
  }
  inline Path as_path() const noexcept;

 private:
  Components inner_;
};

// The error of `strip_prefix`: "prefix not found".
struct StripPrefixError {
  static Str description() noexcept { return Str("prefix not found"); }
  friend bool operator==(StripPrefixError, StripPrefixError) noexcept { return true; }
};

// A path wrapped for text output.
class Display;
class Ancestors;

// A borrowed path: a view of bytes. Converts implicitly from text, OS strings and owned paths.
class KEEL_EXPORT Path {
 public:
  Path() noexcept = default;
  Path(const char* s) noexcept : inner_(Str(s)) {}
  Path(Str s) noexcept : inner_(s) {}
  Path(OsStr s) noexcept : inner_(s) {}
  Path(const OsString& s) noexcept : inner_(s.as_os_str()) {}
  Path(const String& s) noexcept : inner_(s.as_str()) {}
  static Path from_bytes(Bytes b) noexcept { return Path(OsStr::from_bytes(b)); }

  OsStr as_os_str() const noexcept { return inner_; }
  operator OsStr() const noexcept { return inner_; }
  Bytes as_bytes() const noexcept { return inner_.as_bytes(); }
  Bytes as_u8_slice() const noexcept { return inner_.as_bytes(); }
  usize len() const noexcept { return inner_.len(); }
  bool is_empty() const noexcept { return inner_.is_empty(); }
  Option<Str> to_str() const noexcept { return inner_.to_str(); }
  ::keel::alloc::borrow::Cow to_string_lossy() const { return inner_.to_string_lossy(); }
  inline PathBuf to_path_buf() const;

  Components components() const noexcept { return Components(as_bytes()); }
  Iter iter() const noexcept { return Iter(components()); }
  // Not empty and starting with '/'.
  bool is_absolute() const noexcept { return has_root(); }
  bool is_relative() const noexcept { return !is_absolute(); }
  bool has_root() const noexcept { return !is_empty() && as_bytes().data()[0] == '/'; }

  // The path without its last component; nothing for "/" and "".
  Option<Path> parent() const noexcept;
  inline Ancestors ancestors() const noexcept;
  // The last component if it is a normal one.
  Option<OsStr> file_name() const noexcept;
  // The file name without its last extension ("foo.tar" of "foo.tar.gz").
  Option<OsStr> file_stem() const noexcept;
  // The file name up to its first dot after the first byte ("foo" of "foo.tar.gz").
  Option<OsStr> file_prefix() const noexcept;
  // The text after the file name's last dot ("gz"), possibly empty ("foo.").
  Option<OsStr> extension() const noexcept;

  // Component-wise prefix and suffix tests.
  bool starts_with(Path base) const noexcept { return _starts_with(base); }
  bool ends_with(Path child) const noexcept { return _ends_with(child); }
  core::result::Result<Path, StripPrefixError> strip_prefix(Path base) const noexcept { return _strip_prefix(base); }
  bool _starts_with(Path base) const noexcept;
  bool _ends_with(Path child) const noexcept;
  core::result::Result<Path, StripPrefixError> _strip_prefix(Path base) const noexcept;

  inline PathBuf join(Path p) const;
  inline PathBuf with_file_name(OsStr name) const;
  inline PathBuf with_extension(OsStr ext) const;
  PathBuf _join(Path p) const;
  PathBuf _with_file_name(OsStr name) const;
  PathBuf _with_extension(OsStr ext) const;

  inline Display display() const noexcept;

  // File-system queries (bodies with keel/std/sys/unix/fs): a successful stat (lstat for
  // `is_symlink`) whose type matches; any error is false.
  bool is_file() const;
  bool is_dir() const;
  bool is_symlink() const;
  bool exists() const;
  // stat: NotFound gives false, any other error is returned.
  ::keel::std::io::Result<bool> try_exists() const;

  friend bool operator==(Path a, Path b) noexcept {
    return compare_components(a.components(), b.components()) == ::std::strong_ordering::equal;
  }
  friend ::std::strong_ordering operator<=>(Path a, Path b) noexcept {
    return compare_components(a.components(), b.components());
  }

 private:
  OsStr inner_;
};

// Iterates a path, its parent, its parent's parent, ...
class KEEL_EXPORT Ancestors {
 public:
  explicit Ancestors(Option<Path> start) noexcept : next_(start) {}
  Option<Path> next() noexcept {
    Option<Path> cur = next_;
    next_ = cur.is_some() ? cur->parent() : Option<Path>();
    return cur;
  }
  const Option<Path>& peek() const noexcept { return next_; }

 private:
  Option<Path> next_;
};

class Display {
 public:
  explicit Display(Path p) noexcept : path(p) {}
  Path path;
};

// An owned path: an OsString that grows by `push`.
class KEEL_EXPORT PathBuf {
 public:
  PathBuf() noexcept = default;
  explicit PathBuf(OsString s) noexcept : inner_(::std::move(s)) {}
  PathBuf(Path p) : inner_(p.as_os_str().to_owned()) {}
  PathBuf(const char* s) : PathBuf(Path(s)) {}
  PathBuf(Str s) : PathBuf(Path(s)) {}
  explicit PathBuf(String s) noexcept : inner_(OsString::from(::std::move(s))) {}
  static PathBuf with_capacity(usize n) { return PathBuf(OsString::with_capacity(n)); }
  PathBuf(const PathBuf&) = default;
  PathBuf& operator=(const PathBuf&) = default;
  PathBuf(PathBuf&&) noexcept = default;
  PathBuf& operator=(PathBuf&&) noexcept = default;

  Path as_path() const noexcept { return Path(inner_.as_os_str()); }
  operator Path() const noexcept { return as_path(); }
  OsStr as_os_str() const noexcept { return inner_.as_os_str(); }
  operator OsStr() const noexcept { return inner_.as_os_str(); }
  const OsString& as_os_string() const noexcept { return inner_; }
  OsString into_os_string() && noexcept { return ::std::move(inner_); }
  ::keel::std::ffi::BoxOsStr into_boxed_path() && { return ::std::move(inner_).into_boxed_os_str(); }
  Bytes as_bytes() const noexcept { return inner_.as_bytes(); }
  usize len() const noexcept { return inner_.len(); }
  bool is_empty() const noexcept { return inner_.is_empty(); }
  usize capacity() const noexcept { return inner_.capacity(); }
  void reserve(usize n) { inner_.reserve(n); }
  void clear() noexcept { inner_.clear(); }

  // Appends `p` after a '/' (added unless the buffer is empty or ends in one); an absolute `p`
  // replaces the whole buffer. Pushing "" onto "a" gives "a/".
  void push(Path p) { _push(p); }
  void _push(Path p);
  // Truncates to the parent; false (and no change) if there is none.
  bool pop() noexcept;
  // Replaces the file name (or appends one if there is none).
  void set_file_name(OsStr name) { _set_file_name(name); }
  void _set_file_name(OsStr name);
  // Replaces the extension ("" removes it); false (and no change) without a file stem.
  bool set_extension(OsStr ext) { return _set_extension(ext); }
  bool _set_extension(OsStr ext);
  // Each piece pushed in turn.
  template <class It>
  void extend(const It& pieces) {
    for (const auto& p : pieces) {
      if constexpr (::std::is_same_v<::std::remove_cvref_t<decltype(p)>, Component>) push(p.as_path());
      else push(Path(p));
    }
  }
  void extend(::std::initializer_list<Path> pieces) {
    for (Path p : pieces) push(p);
  }

  // Everything a Path can do, through the borrowed form.
  Components components() const noexcept { return as_path().components(); }
  Option<Path> parent() const noexcept { return as_path().parent(); }
  Option<OsStr> file_name() const noexcept { return as_path().file_name(); }
  Option<OsStr> file_stem() const noexcept { return as_path().file_stem(); }
  Option<OsStr> extension() const noexcept { return as_path().extension(); }
  bool is_absolute() const noexcept { return as_path().is_absolute(); }
  PathBuf join(Path p) const { return as_path()._join(p); }
  Option<Str> to_str() const noexcept { return inner_.as_os_str().to_str(); }
  ::keel::std::path::Display display() const noexcept { return ::keel::std::path::Display(as_path()); }

  friend bool operator==(const PathBuf& a, const PathBuf& b) noexcept { return a.as_path() == b.as_path(); }
  friend bool operator==(const PathBuf& a, Path b) noexcept { return a.as_path() == b; }
  friend ::std::strong_ordering operator<=>(const PathBuf& a, const PathBuf& b) noexcept {
    return a.as_path() <=> b.as_path();
  }
  friend ::std::strong_ordering operator<=>(const PathBuf& a, Path b) noexcept { return a.as_path() <=> b; }

 private:
  OsString inner_;
};

inline Path Component::as_path() const noexcept { return Path(as_os_str()); }

namespace detail {
// The first '/' of p[0..n), or null. Eight bytes at a time while they last (components are
// short, so the separator is usually in the first word), then byte by byte.
inline const u8* find_sep(const u8* p, usize n) noexcept {
  constexpr u64 ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull, SEPS = 0x2f2f2f2f2f2f2f2full;
  while (n >= 8) {
    u64 w;
    __builtin_memcpy(&w, p, 8);
    u64 x = w ^ SEPS;  // a zero byte where the separator is
    u64 hit = (x - ONES) & ~x & HIGHS;
    if (hit != 0) return p + (__builtin_ctzll(hit) >> 3);  // the lowest hit is exact
    p += 8;
    n -= 8;
  }
  for (usize i = 0; i < n; ++i)
    if (p[i] == '/') return p + i;
  return nullptr;
}
// A piece between separators: nothing for "" and ".", ParentDir for "..", else Normal.
inline Option<Component> parse_single_component(const u8* p, usize n) noexcept {
  if (n == 0) return core::option::None;
  if (n <= 2 && p[0] == '.') {
    if (n == 1) return core::option::None;
    if (p[1] == '.') return Component::parent_dir();
  }
  return Component::normal(OsStr::from_bytes(Bytes(p, n)));
}
inline bool include_cur_dir_of(const u8* p, usize n, bool has_root) noexcept {
  if (has_root || n == 0 || p[0] != '.') return false;
  return n == 1 || is_sep_byte(p[1]);
}
}  // namespace detail

inline Option<Component> Components::next() noexcept {
  while (!finished()) {
    const u8* p = path_.data();
    usize n = path_.len();
    switch (front_) {
      case State::Prefix:
        front_ = State::StartDir;
        break;
      case State::StartDir:
        front_ = State::Body;
        if (has_physical_root_) {
          set_path(p + 1, n - 1);
          return Component::root_dir();
        }
        if (detail::include_cur_dir_of(p, n, has_physical_root_)) {
          set_path(p + 1, n - 1);
          return Component::cur_dir();
        }
        break;
      case State::Body:
        if (n != 0) {
          const u8* sep = detail::find_sep(p, n);
          usize len = sep == nullptr ? n : static_cast<usize>(sep - p);
          usize size = sep == nullptr ? n : len + 1;
          set_path(p + size, n - size);
          if (Option<Component> c = detail::parse_single_component(p, len); c.is_some()) return c;
        } else {
          front_ = State::Done;
        }
        break;
      case State::Done:
        return core::option::None;
    }
  }
  return core::option::None;
}
inline Path Components::as_path() const noexcept {
  Components c = *this;
  if (c.front_ == State::Body) c.trim_left();
  if (c.back_ == State::Body) c.trim_right();
  return Path::from_bytes(c.path_);
}
inline Path Iter::as_path() const noexcept { return inner_.as_path(); }
inline PathBuf Path::to_path_buf() const { return PathBuf(*this); }
inline Ancestors Path::ancestors() const noexcept { return Ancestors(Option<Path>(*this)); }
inline PathBuf Path::join(Path p) const { return _join(p); }
inline PathBuf Path::with_file_name(OsStr name) const { return _with_file_name(name); }
inline PathBuf Path::with_extension(OsStr ext) const { return _with_extension(ext); }
inline Display Path::display() const noexcept { return Display(*this); }

}  // namespace keel::std::path

namespace keel::std {
using path::Path;
using path::PathBuf;
}  // namespace keel::std

namespace keel::core::hash {
template <>
struct Hash<::keel::std::path::Path> {
  template <class H>
  static void hash(::keel::std::path::Path p, H& h) {
    // Each component as its alternative and its bytes, then their count: equal paths (which have
    // equal component sequences) write the same stream.
    usize n = 0;
    for (auto c = p.components(); auto comp = c.next(); ++n) {
      u8 tag = static_cast<u8>(comp->tag());
      h.write(&tag, 1);
      if (comp->is_normal()) {
        auto b = comp->as_os_str().as_bytes();
        Hash<usize>::hash(b.len(), h);
        h.write(b.data(), b.len());
      }
    }
    Hash<usize>::hash(n, h);
  }
};
template <>
struct Hash<::keel::std::path::PathBuf> {
  template <class H>
  static void hash(const ::keel::std::path::PathBuf& p, H& h) {
    Hash<::keel::std::path::Path>::hash(p.as_path(), h);
  }
};
}  // namespace keel::core::hash

namespace keel::core::fmt {
template <> struct Debug<::keel::std::path::Path> {
  static Result fmt(const ::keel::std::path::Path& p, Formatter& f) {
    return ::keel::std::sys::unix::os_str::debug_bytes(p.as_bytes(), f);
  }
};
template <> struct Debug<::keel::std::path::PathBuf> {
  static Result fmt(const ::keel::std::path::PathBuf& p, Formatter& f) {
    return ::keel::std::sys::unix::os_str::debug_bytes(p.as_bytes(), f);
  }
};
template <> struct Display<::keel::std::path::Display> {
  static Result fmt(const ::keel::std::path::Display& d, Formatter& f) {
    return ::keel::std::sys::unix::os_str::display_bytes(d.path.as_bytes(), f);
  }
};
template <> struct Debug<::keel::std::path::Display> {
  static Result fmt(const ::keel::std::path::Display& d, Formatter& f) {
    return ::keel::std::sys::unix::os_str::debug_bytes(d.path.as_bytes(), f);
  }
};
template <> struct Debug<::keel::std::path::Component> {
  KEEL_EXPORT static Result fmt(const ::keel::std::path::Component& c, Formatter& f);
};
template <> struct Debug<::keel::std::path::Components> {
  KEEL_EXPORT static Result fmt(const ::keel::std::path::Components& c, Formatter& f);
};
template <> struct Debug<::keel::std::path::Iter> {
  KEEL_EXPORT static Result fmt(const ::keel::std::path::Iter& c, Formatter& f);
};
template <> struct Debug<::keel::std::path::Ancestors> {
  KEEL_EXPORT static Result fmt(const ::keel::std::path::Ancestors& a, Formatter& f);
};
template <> struct Display<::keel::std::path::StripPrefixError> {
  static Result fmt(const ::keel::std::path::StripPrefixError&, Formatter& f) {
    return f.write_str(Str("prefix not found"));
  }
};
template <> struct Debug<::keel::std::path::StripPrefixError> {
  static Result fmt(const ::keel::std::path::StripPrefixError&, Formatter& f) {
    return f.write_str(Str("StripPrefixError(())"));
  }
};
}  // namespace keel::core::fmt
