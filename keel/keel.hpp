// keel: the one header a program includes. It brings every module's interface and the short
// names a program uses most: keel::String, keel::Vec, keel::Option, keel::format,
// keel::println, ...
#pragma once

#include "keel/alloc/borrow.hpp"
#include "keel/alloc/boxed.hpp"
#include "keel/alloc/ffi/c_str.hpp"
#include "keel/alloc/fmt.hpp"
#include "keel/alloc/string.hpp"
#include "keel/alloc/sync.hpp"
#include "keel/alloc/vec.hpp"
#include "keel/core/cell.hpp"
#include "keel/core/error.hpp"
#include "keel/core/fmt/cell_debug.hpp"
#include "keel/core/fmt/format_string.hpp"
#include "keel/core/num/nonzero.hpp"
#include "keel/core/option/option.hpp"
#include "keel/core/result/result.hpp"
#include "keel/core/slice/slice.hpp"
#include "keel/core/str/converts.hpp"
#include "keel/core/str/str.hpp"
#include "keel/alloc/collections/btree/map.hpp"
#include "keel/alloc/collections/btree/set.hpp"
#include "keel/alloc/slice.hpp"
#include "keel/alloc/slice_sort.hpp"
#include "keel/alloc/str.hpp"
#include "keel/alloc/str_case.hpp"
#include "keel/core/ascii/ascii.hpp"
#include "keel/core/char/case.hpp"
#include "keel/core/char/methods.hpp"
#include "keel/core/hash/sip.hpp"
#include "keel/core/num/dec2flt/mod.hpp"
#include "keel/core/num/error.hpp"
#include "keel/core/num/float_fmt.hpp"
#include "keel/core/num/int_parse.hpp"
#include "keel/core/slice/memchr.hpp"
#include "keel/core/str/count.hpp"
#include "keel/core/str/iter.hpp"
#include "keel/core/str/lossy.hpp"
#include "keel/core/str/pattern.hpp"
#include "keel/core/time/duration.hpp"
#include "keel/std/alloc.hpp"
#include "keel/std/collections/hash/map.hpp"
#include "keel/std/collections/hash/set.hpp"
#include "keel/std/ffi/os_str.hpp"
#include "keel/std/io/mod.hpp"
#include "keel/std/os/fd/owned.hpp"
#include "keel/std/env.hpp"
#include "keel/std/fs.hpp"
#include "keel/std/path.hpp"
#include "keel/std/sys/unix/path.hpp"
#include "keel/std/io/stdio.hpp"
#include "keel/core/panic/assert.hpp"
#include "keel/std/panic.hpp"
#include "keel/std/panicking.hpp"
#include "keel/std/process.hpp"
#include "keel/std/rt.hpp"
#include "keel/std/sync/barrier.hpp"
#include "keel/std/sync/condvar.hpp"
#include "keel/std/sync/debug.hpp"
#include "keel/std/sync/mutex.hpp"
#include "keel/std/sync/once.hpp"
#include "keel/std/sync/rwlock.hpp"
#include "keel/std/thread/local.hpp"
#include "keel/std/thread/spawn.hpp"
#include "keel/std/time.hpp"

namespace keel {

using core::option::None;
using core::option::Option;
using core::option::Some;
using core::result::Err;
using core::result::Ok;
using core::result::Result;
using core::slice::Slice;
using core::str::Str;

using alloc::borrow::Cow;
using alloc::boxed::Box;
using alloc::boxed::BoxStr;
using alloc::ffi::c_str::CString;
using alloc::string::String;
using alloc::sync::Arc;
using alloc::sync::Weak;
using alloc::vec::Vec;
using core::dyn::Dyn;
using core::ffi::c_str::CStr;

using core::fmt::format_string;
using alloc::fmt::format;

using alloc::collections::BTreeMap;
using alloc::collections::BTreeSet;
using std::collections::HashMap;
using std::collections::HashSet;
using std::collections::RandomState;
namespace collections = std::collections;

using core::panicking::assert_eq;
using core::panicking::assert_ne;
using std::panic::catch_unwind;
using std::panic::payload_str;
using std::panic::resume_unwind;

using alloc::str::to_lowercase;
using alloc::str::to_uppercase;
using core::str::from_utf8;
using core::str::StrPair;
using core::str::Utf8Error;
using core::str::lossy::Utf8Chunks;
using core::num::from_str_radix;
using core::num::parse;
using core::num::ParseFloatError;
using core::num::ParseIntError;
using core::time::Duration;
using std::ffi::OsStr;
using std::ffi::OsString;

// The formatting interfaces: a type opts in with `template <> struct keel::fmt::Debug<T> {...}`.
namespace fmt = core::fmt;
using core::fmt::Formatter;
using core::num::nonzero::NonZero;

// The std layer's modules under short names: keel::io::Error, keel::thread::spawn,
// keel::sync::Mutex, keel::time::Instant.
namespace io = std::io;
namespace sync = std::sync;
namespace thread = std::thread;
namespace time = std::time;

// Writes formatted text into a sink (any fmt::Write, a Formatter, or a String).
template <class Sink, class... Args>
core::fmt::Result write(Sink& out, format_string<Args...> f, const Args&... args) {
  // The sink comes in by reference and is written in place, so a plain temporary does not bind and
  // callers name the sink first. The arguments are passed by const reference in the order given,
  // so a large or move-only value is not copied or moved on its way through here. Whatever
  // write_to reports comes back unchanged as the Result, and a caller that ignores it loses the
  // failure. For example, write(out, "{} bytes failed", 8) puts "8 bytes failed" into out.
  return core::fmt::write_to(out, f, args...);
}

// Panics with a formatted message at the caller's location.
template <class... Args>
KEEL_NORETURN void panic(format_string<Args...> f, const Args&... args) {
  // The location travels inside the format string: f is made from the text in the caller's
  // expression, so f.location() names that place, while a location taken on this line would name
  // this header for every panic. KEEL_NORETURN promises callers that control does not come back,
  // so this function relies on panic_at leaving by unwinding or by ending the process. Code that
  // has to report a fixed location, such as default_alloc_error_hook, calls panic_at directly with
  // a KEEL_LOC.
  core::panicking::panic_at(f.location(), f, args...);
}

// The short names for `using namespace keel::prelude;` (a plain `using namespace keel;` would
// make `std` ambiguous, since keel has a `std` layer of its own).
namespace prelude {
using keel::assert_eq;
using keel::assert_ne;
using keel::catch_unwind;
using keel::payload_str;
using keel::resume_unwind;
using keel::BTreeMap;
using keel::BTreeSet;
using keel::HashMap;
using keel::HashSet;
using keel::sort;
using keel::sort_by;
using keel::sort_by_key;
using keel::stable_sort;
using keel::f32;
using keel::f64;
using keel::from_str_radix;
using keel::parse;
using keel::i32;
using keel::i64;
using keel::u8;
using keel::u16;
using keel::u32;
using keel::u64;
using keel::usize;
using keel::isize;
using keel::Arc;
using keel::Box;
using keel::BoxStr;
using keel::CStr;
using keel::CString;
using keel::Cow;
using keel::Duration;
using keel::Dyn;
using keel::Err;
using keel::format;
using keel::None;
using keel::Ok;
using keel::Option;
using keel::OsStr;
using keel::OsString;
using keel::panic;
using keel::print;
using keel::println;
using keel::eprint;
using keel::eprintln;
using keel::Result;
using keel::Slice;
using keel::Some;
using keel::Str;
using keel::String;
using keel::Vec;
using keel::to_lowercase;
using keel::to_uppercase;
using keel::Utf8Chunks;
using keel::Weak;
using keel::write;
}  // namespace prelude

}  // namespace keel
