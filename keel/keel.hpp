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
#include "keel/core/fmt/format_string.hpp"
#include "keel/core/option/option.hpp"
#include "keel/core/result/result.hpp"
#include "keel/core/slice/slice.hpp"
#include "keel/core/str/converts.hpp"
#include "keel/core/str/str.hpp"
#include "keel/std/alloc.hpp"
#include "keel/std/env.hpp"
#include "keel/std/io/stdio.hpp"
#include "keel/std/process.hpp"
#include "keel/std/rt.hpp"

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

// Writes formatted text into a sink (any fmt::Write, a Formatter, or a String).
template <class Sink, class... Args>
core::fmt::Result write(Sink& out, format_string<Args...> f, const Args&... args) {
  return core::fmt::write_to(out, f, args...);
}

// Panics with a formatted message at the caller's location.
template <class... Args>
KEEL_NORETURN void panic(format_string<Args...> f, const Args&... args) {
  core::panicking::panic_at(f.location(), f, args...);
}

// The short names for `using namespace keel::prelude;` (a plain `using namespace keel;` would
// make `std` ambiguous, since keel has a `std` layer of its own).
namespace prelude {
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
using keel::Dyn;
using keel::Err;
using keel::format;
using keel::None;
using keel::Ok;
using keel::Option;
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
using keel::Weak;
using keel::write;
}  // namespace prelude

}  // namespace keel
