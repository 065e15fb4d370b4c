/*
 * Splits path bytes into components from either end without copying, and builds the path queries
 * and edits on that walk. A Components value is a shrinking window over the bytes plus a front and
 * a back state; the walk from the back gives the body components first, then the root or a leading
 * ".". Queries such as parent and file_name take one step from the back and return views into the
 * same bytes, and the PathBuf edits use those views to find where to cut the buffer. Comparison
 * and prefix tests step two windows side by side.
 */
#include "keel/std/path.hpp"

namespace keel::std::path {

namespace {

inline Bytes sub(const u8* p, usize n) noexcept { return Bytes(p, n); }

using detail::find_sep;
using detail::parse_single_component;

inline const u8* rfind_sep(const u8* p, usize n) noexcept {
  // Testing p[i - 1] while i counts down from n keeps the unsigned index from wrapping; n == 0
  // reads nothing.
  for (usize i = n; i > 0; --i)
    if (p[i - 1] == '/') return p + i - 1;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Component


// ---------------------------------------------------------------------------------------------
// Components
//
// The parsing helpers are local functions (not members) so that the compiler inlines them: the
// exported members may be interposed and are never inlined into each other.

namespace {

struct Piece {
  usize size;       // bytes consumed, separator included
  const u8* start;  // the component's bytes
  usize len;
};

inline Option<Component> classify(const Piece& pc) noexcept { return parse_single_component(pc.start, pc.len); }

using detail::include_cur_dir_of;

// Length of the root separator or leading "." that a walk from the back must not take for body. It
// is 0 once the front has passed StartDir, because those bytes have then left the window. The test
// relies on the order of the State values.
inline usize len_before_body_of(const u8* p, usize n, bool has_root, State front) noexcept {
  if (front > State::StartDir) return 0;
  return (has_root ? 1 : 0) + (include_cur_dir_of(p, n, has_root) ? 1 : 0);
}

// A separator counts in size but not in len: "a//b" gives size 2 and len 1, and the remaining "/b"
// gives size 1 and len 0, so a doubled separator shows up as an empty piece.
inline Piece piece_front(const u8* p, usize n) noexcept {
  const u8* sep = find_sep(p, n);
  if (sep == nullptr) return Piece{n, p, n};
  usize len = static_cast<usize>(sep - p);
  return Piece{len + 1, p, len};
}

// Searches only from start on, so the root separator is not mistaken for the one before the last
// component. "/a/b" with start 1 gives "b" with size 2, then "a" with size 1. n must be at least
// start, or m wraps.
inline Piece piece_back(const u8* p, usize n, usize start) noexcept {
  const u8* body = p + start;
  usize m = n - start;
  const u8* sep = rfind_sep(body, m);
  if (sep == nullptr) return Piece{m, body, m};
  usize len = static_cast<usize>((body + m) - (sep + 1));
  return Piece{len + 1, sep + 1, len};
}

}  // namespace

bool Components::include_cur_dir() const noexcept {
  return include_cur_dir_of(path_.data(), path_.len(), has_physical_root_);
}

usize Components::len_before_body() const noexcept {
  return len_before_body_of(path_.data(), path_.len(), has_physical_root_, front_);
}

Components::Parsed Components::parse_next_component() const noexcept {
  Piece pc = piece_front(path_.data(), path_.len());
  return Parsed{pc.size, classify(pc)};
}

Components::Parsed Components::parse_next_component_back() const noexcept {
  Piece pc = piece_back(path_.data(), path_.len(), len_before_body());
  return Parsed{pc.size, classify(pc)};
}

// Drops leading pieces that are no component. A piece of a non-empty window has a size of at least
// 1, so the loop ends.
void Components::trim_left() noexcept {
  while (!path_.is_empty()) {
    Piece pc = piece_front(path_.data(), path_.len());
    if (classify(pc).is_some()) return;
    set_path(path_.data() + pc.size, path_.len() - pc.size);
  }
}

void Components::trim_right() noexcept {
  for (;;) {
    usize before = len_before_body_of(path_.data(), path_.len(), has_physical_root_, front_);
    // What remains is the root or leading ".", which stays for the StartDir step.
    if (path_.len() <= before) return;
    Piece pc = piece_back(path_.data(), path_.len(), before);
    if (classify(pc).is_some()) return;
    set_path(path_.data(), path_.len() - pc.size);
  }
}

// Cuts each piece off before testing it, so a piece that is no component just costs another round.
// "/a//b" gives "b" and leaves "/a/", skips the empty piece, gives "a" and leaves "/", then gives
// the root.
Option<Component> Components::next_back() noexcept {
  while (!finished()) {
    switch (back_) {
      case State::Body: {
        usize before = len_before_body_of(path_.data(), path_.len(), has_physical_root_, front_);
        if (path_.len() > before) {
          Piece pc = piece_back(path_.data(), path_.len(), before);
          set_path(path_.data(), path_.len() - pc.size);
          if (Option<Component> c = classify(pc); c.is_some()) return c;
        } else {
          back_ = State::StartDir;
        }
        break;
      }
      case State::StartDir:
        back_ = State::Prefix;
        if (has_physical_root_) {
          // The root byte must still be in the window here; with an empty one the length would
          // wrap.
          set_path(path_.data(), path_.len() - 1);
          return Component::root_dir();
        }
        if (include_cur_dir_of(path_.data(), path_.len(), has_physical_root_)) {
          set_path(path_.data(), path_.len() - 1);
          return Component::cur_dir();
        }
        break;
      case State::Prefix:
        back_ = State::Done;
        return core::option::None;
      case State::Done:
        return core::option::None;
    }
  }
  return core::option::None;
}

::std::strong_ordering compare_components(Components left, Components right) noexcept {
  // Skips the bytes both sides share. For "a/b/c" and "a/b/d" the first difference is at 4 and the
  // last separator before it at 3, so both walks restart at 4.
  if (left.front_ == right.front_) {
    const u8* a = left.path_.data();
    const u8* b = right.path_.data();
    usize la = left.path_.len(), lb = right.path_.len();
    usize common = la < lb ? la : lb;
    usize diff = 0;
    while (diff < common && a[diff] == b[diff]) ++diff;
    if (diff == common && la == lb) return ::std::strong_ordering::equal;
    // Restart both at the separator before the first difference: the components before it are
    // equal, and starting at a separator never splits a "." or ".." component.
    if (const u8* sep = rfind_sep(a, diff)) {
      usize start = static_cast<usize>(sep - a) + 1;
      left.set_path(a + start, la - start);
      // Body marks the new first byte as the middle of a path, so a "." there is not counted as a
      // leading one.
      left.front_ = State::Body;
      right.set_path(b + start, lb - start);
      right.front_ = State::Body;
    }
  }
  // Components decide, not bytes: "a" and "a/" differ in length but compare equal. The side that
  // ends first is the lesser.
  for (;;) {
    Option<Component> x = left.next();
    Option<Component> y = right.next();
    if (x.is_none()) return y.is_none() ? ::std::strong_ordering::equal : ::std::strong_ordering::less;
    if (y.is_none()) return ::std::strong_ordering::greater;
    auto c = *x <=> *y;
    if (c != 0) return c;
  }
}

// ---------------------------------------------------------------------------------------------
// Path queries

Option<Path> Path::parent() const noexcept {
  // "/a/b" gives "/a" and "a" gives an empty path, while "/" has no parent because its last
  // component is the root.
  Components comps = components();
  Option<Component> last = comps.next_back();
  if (last.is_none() || last->tag() == Component::RootDir || last->tag() == Component::Prefix)
    return core::option::None;
  return comps.as_path();
}

Option<OsStr> Path::file_name() const noexcept {
  Option<Component> last = components().next_back();
  if (last.is_some() && last->is_normal()) return last->as_os_str();
  return core::option::None;
}

namespace {

// Both splitters below fill before on every return, and after only when a dot divides the name.
struct Split {
  Option<OsStr> before;
  Option<OsStr> after;
};

inline OsStr os(const u8* p, usize n) noexcept { return OsStr::from_bytes(sub(p, n)); }

// Stem and extension: at the last dot, unless the name is ".." or the dot is its first byte.
Split rsplit_file_at_dot(OsStr file) noexcept {
  const u8* p = file.as_bytes().data();
  usize n = file.len();
  if (n == 2 && p[0] == '.' && p[1] == '.') return Split{file, core::option::None};
  // Stops just past the last dot: "a.tar.gz" ends with i at 6 and splits into "a.tar" and "gz".
  // "a." has an empty extension, which differs from having none.
  usize i = n;
  while (i > 0 && p[i - 1] != '.') --i;
  if (i == 0) return Split{file, core::option::None};  // no dot
  usize dot = i - 1;
  if (dot == 0) return Split{file, core::option::None};  // nothing before the dot
  return Split{os(p, dot), os(p + dot + 1, n - dot - 1)};
}

// Prefix: up to the first dot after the first byte.
Split split_file_at_dot(OsStr file) noexcept {
  const u8* p = file.as_bytes().data();
  usize n = file.len();
  if (n == 2 && p[0] == '.' && p[1] == '.') return Split{file, core::option::None};
  // Starting at 1 keeps a leading dot in the name: ".a.b" splits into ".a" and "b".
  for (usize i = 1; i < n; ++i)
    if (p[i] == '.') return Split{os(p, i), os(p + i + 1, n - i - 1)};
  return Split{file, core::option::None};
}

// Steps `iter` past `prefix` while both yield equal components: the rest of `iter`, or nothing
// when they differ or `iter` ends first.
template <class Next>
bool iter_after(Components& iter, Components prefix, Next next) noexcept {
  for (;;) {
    Components saved = iter;
    // The prefix steps first, so when it ends, iter has not yet taken the component after the
    // match. An empty prefix matches at once. After a false return iter is left partly stepped.
    Option<Component> y = next(prefix);
    if (y.is_none()) {
      iter = saved;
      return true;
    }
    Option<Component> x = next(iter);
    if (x.is_none() || !(*x == *y)) return false;
  }
}

}  // namespace

Option<OsStr> Path::file_stem() const noexcept {
  Option<OsStr> name = file_name();
  if (name.is_none()) return core::option::None;
  Split s = rsplit_file_at_dot(*name);
  return s.before.is_some() ? s.before : s.after;
}

Option<OsStr> Path::file_prefix() const noexcept {
  Option<OsStr> name = file_name();
  if (name.is_none()) return core::option::None;
  Split s = split_file_at_dot(*name);
  return s.before;
}

Option<OsStr> Path::extension() const noexcept {
  Option<OsStr> name = file_name();
  if (name.is_none()) return core::option::None;
  Split s = rsplit_file_at_dot(*name);
  if (s.before.is_none()) return core::option::None;
  return s.after;
}

// Whole components must match, so "/ab" does not start with "/a".
bool Path::_starts_with(Path base) const noexcept {
  Components it = components();
  return iter_after(it, base.components(), [](Components& c) { return c.next(); });
}

// Both walks run from the back: "b/c" matches the end of "a/b/c", but "/c" does not, as its root
// meets "b".
bool Path::_ends_with(Path child) const noexcept {
  Components it = components();
  return iter_after(it, child.components(), [](Components& c) { return c.next_back(); });
}

core::result::Result<Path, StripPrefixError> Path::_strip_prefix(Path base) const noexcept {
  Components it = components();
  if (!iter_after(it, base.components(), [](Components& c) { return c.next(); }))
    return core::result::Err(StripPrefixError{});
  // The rest is a view into this path: "/a/b" without "/a" is "b", and equal paths leave an empty
  // one.
  return core::result::Ok(it.as_path());
}

PathBuf Path::_join(Path p) const {
  PathBuf buf = to_path_buf();
  buf.push(p);
  return buf;
}

PathBuf Path::_with_file_name(OsStr name) const {
  PathBuf buf = to_path_buf();
  buf.set_file_name(name);
  return buf;
}

// Without a file name the result of set_extension is dropped and an unchanged copy comes back.
PathBuf Path::_with_extension(OsStr ext) const {
  PathBuf buf = to_path_buf();
  buf.set_extension(ext);
  return buf;
}

// ---------------------------------------------------------------------------------------------
// PathBuf

void PathBuf::_push(Path path) {
  auto& v = inner_.as_mut_inner().inner;
  // An empty buffer gets no separator, since that would turn a relative path into an absolute one.
  bool need_sep = v.len() != 0 && v.data()[v.len() - 1] != '/';
  if (path.has_root()) {
    // A rooted path replaces the buffer. The argument must not point into this buffer, whose bytes
    // change before they are copied.
    v.clear();
  } else if (need_sep) {
    v.push('/');
  }
  // Pushing an empty path still leaves the separator: "a" becomes "a/".
  v.extend_from_slice(path.as_bytes());
}

bool PathBuf::pop() noexcept {
  Option<Path> parent = as_path().parent();
  if (parent.is_none()) return false;
  // The parent is a view that starts at the buffer's first byte, so its length is the place to
  // cut: "/a/b" keeps 2 bytes.
  inner_.as_mut_inner().inner.truncate(parent->len());
  return true;
}

void PathBuf::_set_file_name(OsStr name) {
  // Only an existing file name is removed: "a/b" with "c" becomes "a/c", and "/" becomes "/c". The
  // name goes through push, so one that starts with "/" replaces everything.
  if (as_path().file_name().is_some()) {
    bool popped = pop();
    (void)popped;
  }
  push(Path(name));
}

bool PathBuf::_set_extension(OsStr ext) {
  Option<OsStr> stem = as_path().file_stem();
  if (stem.is_none()) return false;
  auto& v = inner_.as_mut_inner().inner;
  // The stem points into this buffer, so the pointer difference is its offset. In "d/a.tar.gz" the
  // stem "a.tar" starts at 2 and ends at 7, leaving "d/a.tar". This must come before the reserve,
  // which may move the bytes.
  usize end = static_cast<usize>(stem->as_bytes().data() - v.data()) + stem->len();
  v.truncate(end);
  // An empty extension only removes the old one and leaves no trailing dot. The dot is added here,
  // so ext comes without it.
  if (!ext.is_empty()) {
    v.reserve_exact(ext.len() + 1);
    v.push('.');
    v.extend_from_slice(ext.as_bytes());
  }
  return true;
}

}  // namespace keel::std::path

namespace keel::core::fmt {

Result Debug<::keel::std::path::Component>::fmt(const ::keel::std::path::Component& c, Formatter& f) {
  using C = ::keel::std::path::Component;
  switch (c.tag()) {
    case C::RootDir: return f.write_str(Str("RootDir"));
    case C::CurDir: return f.write_str(Str("CurDir"));
    case C::ParentDir: return f.write_str(Str("ParentDir"));
    case C::Normal: {
      auto s = c.as_os_str();
      return f.debug_tuple(Str("Normal")).field(s).finish();
    }
    default: {
      auto s = c.as_os_str();
      return f.debug_tuple(Str("Prefix")).field(s).finish();
    }
  }
}

namespace {
// The remaining components as a list.
Result components_list(const void* value, Formatter& f) {
  ::keel::std::path::Components rest = *static_cast<const ::keel::std::path::Components*>(value);
  // Walks the copy, because next() uses up the value it steps.
  auto l = f.debug_list();
  while (auto comp = rest.next()) l.entry(*comp);
  return l.finish();
}
}  // namespace

Result Debug<::keel::std::path::Components>::fmt(const ::keel::std::path::Components& c, Formatter& f) {
  // The value travels as an untyped pointer, so its type must stay the one components_list casts
  // back to.
  return f.debug_tuple(Str("Components")).field(static_cast<const void*>(&c), &components_list).finish();
}

Result Debug<::keel::std::path::Iter>::fmt(const ::keel::std::path::Iter& it, Formatter& f) {
  auto p = it.as_path();
  return f.debug_tuple(Str("Iter")).field(p).finish();
}

Result Debug<::keel::std::path::Ancestors>::fmt(const ::keel::std::path::Ancestors& a, Formatter& f) {
  return f.debug_struct(Str("Ancestors")).field(Str("next"), a.peek()).finish();
}

}  // namespace keel::core::fmt
