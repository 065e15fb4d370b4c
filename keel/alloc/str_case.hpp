// Case mapping of whole text.
//
//   alloc::str::to_uppercase("straße")   // "STRASSE"
//   alloc::str::to_lowercase("ΣΑΣ")      // "σας"
//
// Both return a new `String` with every character replaced by its full mapping (one to three
// characters). They reserve the input's byte length first (the result may still grow: mappings
// can be longer than their source) and convert pure-ASCII text 16 bytes at a time.
// `to_lowercase` applies the final-sigma rule: U+03A3 becomes U+03C2 when it ends a word (a cased
// character before it and none after it, skipping case-ignorable characters both ways), U+03C3
// otherwise. `to_uppercase` has no contextual rule. Running out of memory goes to the
// allocation-error handler; nothing else fails.
#pragma once

#include "keel/alloc/string.hpp"

namespace keel::alloc::str {

KEEL_EXPORT string::String to_lowercase(core::str::Str s);
KEEL_EXPORT string::String to_uppercase(core::str::Str s);

}  // namespace keel::alloc::str
