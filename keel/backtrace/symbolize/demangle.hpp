// The demangler of symbol names: the language's legacy scheme (`_ZN` + length-prefixed path
// components + a 17-character `h<16 hex digits>` hash + `E`) and C++ Itanium names.
//
// Two forms: the full form ("a::b::h0123456789abcdef", or the complete C++ signature), and the
// alternate form without the trailing hash (legacy) or without the parameter list and the
// qualifiers after it (C++: "ns::f<int>(int) const" becomes "ns::f<int>"). Allocates the
// demangled text; a name that is not mangled gives nothing.
#pragma once

#include "keel/alloc/string.hpp"
#include "keel/core/option/option.hpp"
#include "keel/core/str/str.hpp"

namespace keel::std::backtrace_keel::symbolize::demangle {

struct Demangled {
  ::keel::alloc::string::String full;
  ::keel::alloc::string::String alternate;
};

KEEL_EXPORT core::option::Option<Demangled> try_demangle(core::str::Str name);

// The legacy scheme only (nothing for any other name).
KEEL_EXPORT core::option::Option<Demangled> demangle_legacy(core::str::Str name);

// Cuts the trailing parameter list of a demangled C++ name (and any qualifiers after it).
KEEL_EXPORT core::str::Str without_parameters(core::str::Str demangled) noexcept;

}  // namespace keel::std::backtrace_keel::symbolize::demangle
