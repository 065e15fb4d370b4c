/*
 * Collects environment changes for a child process and applies them, on request, to a copy of the
 * parent's environment or to an empty map. Recording a change leaves the parent's environment
 * alone.
 */
#include "keel/std/sys_common/process.hpp"

#include "keel/std/sys/unix/os.hpp"

namespace keel::std::sys_common::process {

using ::keel::core::option::None;
using ::keel::core::option::Some;

void CommandEnv::maybe_saw_path(OsStr key) noexcept {
  if (!saw_path_ && key == OsStr("PATH")) saw_path_ = true;
}

void CommandEnv::set(OsStr key, OsStr value) {
  maybe_saw_path(key);
  vars_.insert(key.to_owned(), Some(value.to_owned()));
}

void CommandEnv::remove(OsStr key) {
  maybe_saw_path(key);
  // After clear there is nothing to inherit, so forgetting the pending change is enough. Otherwise
  // an entry without a value must stay, or the child would still inherit the variable.
  if (clear_) {
    (void)vars_.remove(key.to_owned());
  } else {
    vars_.insert(key.to_owned(), Option<OsString>());
  }
}

void CommandEnv::clear() noexcept {
  clear_ = true;
  vars_.clear();
}

Option<BTreeMap<OsString, OsString>> CommandEnv::capture_if_changed() const {
  if (is_unchanged()) return None;
  BTreeMap<OsString, OsString> result;
  if (!clear_) {
    auto env = sys::unix::os::env();
    while (auto kv = env.next()) result.insert(::std::move(kv->first), ::std::move(kv->second));
  }
  for (auto kv : vars_) {
    if (kv.second.is_some()) {
      result.insert(kv.first, *kv.second);
    } else {
      (void)result.remove(kv.first);
    }
  }
  return Some(::std::move(result));
}

}  // namespace keel::std::sys_common::process
