// Forward declarations of the shared core types, so that headers low in the include order can
// name them before they are defined.
#pragma once

#include "keel/core/primitive.hpp"

namespace keel::core {
namespace str {
class Str;
}
namespace slice {
template <class T>
class Slice;
}
namespace option {
template <class T>
class Option;
}
namespace result {
template <class T, class E>
class Result;
}
namespace fmt {
struct Arguments;
class Formatter;
struct Error;
class Write;
// The result of every formatting operation: success or `fmt::Error`.
using Result = result::Result<void, Error>;
// A formatting function: the value behind an opaque pointer, written through a formatter.
using FmtFn = Result (*)(const void*, Formatter&);
}  // namespace fmt
}  // namespace keel::core
