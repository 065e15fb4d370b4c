/*
 * Implements the environment calls on top of the `sys::unix` layer and decides how each failure
 * reaches the caller. The text iterators wrap the OS-string ones: they take an item from the inner
 * iterator, then convert it and panic if it is not UTF-8. Reading one variable returns an error
 * instead, while setting or removing one panics on failure. The directory calls pass the lower
 * layer's result straight through. The formatters at the end print arguments and errors.
 */
#include "keel/std/env.hpp"

#include "keel/core/fmt/format_string.hpp"

namespace keel::std::env {

namespace {
constexpr Str UNWRAP_ERR("called `Result::unwrap()` on an `Err` value");

// A failed conversion hands back the original string, which goes into the panic message in debug
// form. `loc` comes from the caller, so the message names the place of the call rather than this
// helper.
String into_string_or_panic(OsString s, const core::panic::location::Location& loc) {
  auto r = ::std::move(s).into_string();
  if (r.is_err()) {
    OsString bad = ::std::move(r).unwrap_err_unchecked();
    core::result::unwrap_failed(UNWRAP_ERR, &bad, &core::fmt::debug_thunk<OsString>, loc);
  }
  // Reached only with a converted string, since `unwrap_failed` does not return.
  return ::std::move(r).unwrap_unchecked();
}
}  // namespace

ArgsOs args_os() { return ArgsOs(sys::unix::args::args()); }
Args args() { return Args(args_os()); }

Option<String> Args::next() {
  auto a = inner.next();
  if (a.is_none()) return core::option::None;
  // The argument has already left `inner`, so after a caught panic the next call goes on with the
  // following one.
  return into_string_or_panic(::std::move(a).unwrap_unchecked(), KEEL_LOC("library/std/src/env", 805, 51));
}
Option<String> Args::next_back() {
  auto a = inner.next_back();
  if (a.is_none()) return core::option::None;
  return into_string_or_panic(::std::move(a).unwrap_unchecked(), KEEL_LOC("library/std/src/env", 825, 56));
}

VarsOs vars_os() { return VarsOs(sys::unix::os::env()); }
Vars vars() { return Vars(vars_os()); }

Option<::std::pair<String, String>> Vars::next() {
  auto p = inner.next();
  if (p.is_none()) return core::option::None;
  auto kv = ::std::move(p).unwrap_unchecked();
  // The name is converted before the value, so if both are bad the panic reports the name.
  String k = into_string_or_panic(::std::move(kv.first), KEEL_LOC("library/std/src/env", 171, 57));
  String v = into_string_or_panic(::std::move(kv.second), KEEL_LOC("library/std/src/env", 171, 83));
  return ::std::pair<String, String>(::std::move(k), ::std::move(v));
}

Str VarError::description() const noexcept {
  return tag_ == Tag::NotPresent ? Str("environment variable not found")
                                 : Str("environment variable was not valid unicode");
}

Option<OsString> _var_os(OsStr key) { return sys::unix::os::getenv(key); }

// An unset variable gives `NotPresent`. One that is not UTF-8 gives `NotUnicode`, which keeps the
// string that was read so that the caller can still use it.
core::result::Result<String, VarError> _var(OsStr key) {
  auto v = _var_os(key);
  if (v.is_none()) return core::result::Err(VarError::not_present());
  auto s = ::std::move(v).unwrap_unchecked().into_string();
  if (s.is_err()) return core::result::Err(VarError::not_unicode(::std::move(s).unwrap_err_unchecked()));
  return core::result::Ok(::std::move(s).unwrap_unchecked());
}

void _set_var(OsStr key, OsStr value) {
  auto r = sys::unix::os::setenv(key, value);
  if (r.is_err())
    core::panicking::panic_at(KEEL_LOC("library/std/src/env", 353, 9),
                              "failed to set environment variable `{:?}` to `{:?}`: {}", key, value, r.unwrap_err());
}

void _remove_var(OsStr key) {
  auto r = sys::unix::os::unsetenv(key);
  if (r.is_err())
    core::panicking::panic_at(KEEL_LOC("library/std/src/env", 395, 29), "failed to remove environment variable `{:?}`: {}",
                              key, r.unwrap_err());
}

io::Result<::keel::std::path::PathBuf> current_dir() { return sys::unix::os::getcwd(); }
io::Result<void> set_current_dir(::keel::std::path::Path path) { return sys::unix::os::chdir(path); }
Option<::keel::std::path::PathBuf> home_dir() { return sys::unix::os::home_dir(); }
::keel::std::path::PathBuf temp_dir() { return sys::unix::os::temp_dir(); }
io::Result<::keel::std::path::PathBuf> current_exe() { return sys::unix::os::current_exe(); }

}  // namespace keel::std::env

namespace keel::core::fmt {
namespace {
// Prints the arguments not yet taken; those already returned by `next` or `next_back` are left
// out.
Result args_list(const ::keel::std::sys::unix::args::Args& a, Str name, Formatter& f) {
  struct List {
    core::slice::Slice<const ::keel::std::ffi::OsString> items;
  };
  struct ListFmt {
    // The field formatter receives an untyped pointer, so the slice is wrapped in `List` to give
    // the cast a definite type.
    static Result fmt(const void* p, Formatter& f) {
      auto l = f.debug_list();
      for (const auto& s : static_cast<const List*>(p)->items) l.entry(s);
      return l.finish();
    }
  };
  List list{a.remaining()};
  return f.debug_struct(name).field(Str("inner"), &list, &ListFmt::fmt).finish();
}
}  // namespace

Result Debug<::keel::std::env::ArgsOs>::fmt(const ::keel::std::env::ArgsOs& a, Formatter& f) {
  return args_list(a.inner, Str("ArgsOs"), f);
}
Result Debug<::keel::std::env::Args>::fmt(const ::keel::std::env::Args& a, Formatter& f) {
  // Steps through both wrappers to the same underlying list, so the output shows one `inner`
  // level, not two.
  return args_list(a.inner.inner, Str("Args"), f);
}
Result Display<::keel::std::env::VarError>::fmt(const ::keel::std::env::VarError& e, Formatter& f) {
  // Handled first because `value()` has meaning only for `NotUnicode`.
  if (e.is_not_present()) return f.write_str(Str("environment variable not found"));
  return write_to(f, "environment variable was not valid unicode: {:?}", e.value());
}
Result Debug<::keel::std::env::VarError>::fmt(const ::keel::std::env::VarError& e, Formatter& f) {
  if (e.is_not_present()) return f.write_str(Str("NotPresent"));
  return f.debug_tuple(Str("NotUnicode")).field(e.value()).finish();
}
}  // namespace keel::core::fmt
