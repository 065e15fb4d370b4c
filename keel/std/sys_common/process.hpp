// `CommandEnv`: the changes a command makes to the environment its child starts with, kept as
// one ordered map from name to "set to this value" or "remove", plus a flag to start from an
// empty environment. The child's environment is therefore ordered by name bytes whatever the
// order of the calls. Names and values are compared and stored as raw bytes; a NUL in either is
// rejected only when the environment is handed to the child.
//
//   CommandEnv env;
//   env.set("LANG", "C");
//   env.remove("HOME");
//   Option<BTreeMap<OsString, OsString>> m = env.capture_if_changed();   // absent: inherit
#pragma once

#include "keel/alloc/collections/btree/map.hpp"
#include "keel/std/ffi/os_str.hpp"

namespace keel::std::sys_common::process {

using ::keel::alloc::collections::BTreeMap;
using ::keel::core::option::Option;
using ::keel::std::ffi::OsStr;
using ::keel::std::ffi::OsString;

// The changes in name order: (name, value to set, or nothing for "remove"). The length is
// exact.
class KEEL_EXPORT CommandEnvs {
  using Map = BTreeMap<OsString, Option<OsString>>;

 public:
  using Item = ::std::pair<OsStr, Option<OsStr>>;
  CommandEnvs(const Map& m) noexcept : iter_(m.iter()), len_(m.len()) {}
  Option<Item> next() noexcept {
    auto kv = iter_.next();
    if (kv.is_none()) return ::keel::core::option::None;
    --len_;
    const Option<OsString>& v = kv->second;
    return Item(kv->first.as_os_str(), v.is_some() ? Option<OsStr>(v->as_os_str()) : Option<OsStr>());
  }
  usize len() const noexcept { return len_; }
  bool is_empty() const noexcept { return len_ == 0; }

 private:
  typename Map::Iter iter_;
  usize len_;
};

class KEEL_EXPORT CommandEnv {
 public:
  // Records "set `key` to `value`", replacing an earlier change of the same name.
  void set(OsStr key, OsStr value);
  // Records "remove `key`"; after `clear` the pending change of the name is dropped instead.
  void remove(OsStr key);
  // Start from an empty environment; every change so far is forgotten.
  void clear() noexcept;
  bool does_clear() const noexcept { return clear_; }
  bool saw_path() const noexcept { return saw_path_; }
  // True when the child's search for its program may differ from the parent's: "PATH" was
  // touched or the environment was cleared.
  bool have_changed_path() const noexcept { return saw_path_ || clear_; }
  bool is_unchanged() const noexcept { return !clear_ && vars_.is_empty(); }
  // Nothing when the environment is unchanged (the child inherits the parent's environment as
  // it is at spawn time); otherwise the whole environment the child gets: the process's
  // environment (read under the environment lock) or nothing when cleared, with the changes
  // applied in name order.
  Option<BTreeMap<OsString, OsString>> capture_if_changed() const;
  CommandEnvs iter() const noexcept { return CommandEnvs(vars_); }
  const BTreeMap<OsString, Option<OsString>>& vars() const noexcept { return vars_; }

 private:
  void maybe_saw_path(OsStr key) noexcept;
  bool clear_ = false;
  bool saw_path_ = false;
  BTreeMap<OsString, Option<OsString>> vars_;
};

}  // namespace keel::std::sys_common::process

namespace keel::core::fmt {
template <> struct Debug<::keel::std::sys_common::process::CommandEnv> {
  static Result fmt(const ::keel::std::sys_common::process::CommandEnv& e, Formatter& f) {
    bool clear = e.does_clear(), saw = e.saw_path();
    return f.debug_struct(Str("CommandEnv"))
        .field(Str("clear"), clear)
        .field(Str("saw_path"), saw)
        .field(Str("vars"), e.vars())
        .finish();
  }
};
// "CommandEnvs { iter: [(name, Some(value)), (name, None), ...] }".
template <> struct Debug<::keel::std::sys_common::process::CommandEnvs> {
  struct List {
    const ::keel::std::sys_common::process::CommandEnvs* it;
  };
  static Result fmt(const ::keel::std::sys_common::process::CommandEnvs& it, Formatter& f) {
    return f.debug_struct(Str("CommandEnvs")).field(Str("iter"), List{&it}).finish();
  }
};
template <> struct Debug<Debug<::keel::std::sys_common::process::CommandEnvs>::List> {
  static Result fmt(const Debug<::keel::std::sys_common::process::CommandEnvs>::List& l, Formatter& f) {
    auto c = *l.it;
    auto list = f.debug_list();
    while (auto kv = c.next()) list.entry(*kv);
    return list.finish();
  }
};
}  // namespace keel::core::fmt
