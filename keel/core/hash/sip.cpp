/*
 * Builds the debug output of the SipHash state and hashers; both exported hasher functions share
 * one template.
 */
#include "keel/core/hash/sip.hpp"

namespace keel::core::hash::sip {

using fmt::Formatter;
using str::Str;

fmt::Result state_debug(const State& s, Formatter& f) {
  // The fields follow the declaration order of `State`, v2 before v1.
  return f.debug_struct_field4_finish(Str("State"), Str("v0"), s.v0, Str("v2"), s.v2, Str("v1"), s.v1, Str("v3"),
                                      s.v3);
}

namespace {
template <class S>
fmt::Result hasher_debug(const Hasher<S>& h, Formatter& f) {
  const Str names[] = {Str("k0"), Str("k1"), Str("length"), Str("state"), Str("tail"), Str("ntail"), Str("_marker")};
  // Values pair with `names` by position, so both arrays must change together.
  const fmt::DebugRef values[] = {h.k0, h.k1, h.length, h.state, h.tail, h.ntail, h._marker};
  return f.debug_struct_fields_finish(Str("Hasher"), names, values);
}
}  // namespace

fmt::Result hasher13_debug(const Hasher<Sip13Rounds>& h, Formatter& f) { return hasher_debug(h, f); }
fmt::Result hasher24_debug(const Hasher<Sip24Rounds>& h, Formatter& f) { return hasher_debug(h, f); }

}  // namespace keel::core::hash::sip
