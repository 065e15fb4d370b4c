// Text to `bool`: exactly "true" or "false", nothing else (no case folding, no spaces);
// anything else gives `ParseBoolError`. Allocates nothing and never panics.
//
//   auto b = keel::core::str::parse_bool("true");   // Ok(true)
#pragma once

#include "keel/core/num/error.hpp"
#include "keel/core/result/result.hpp"
#include "keel/core/str/str.hpp"

namespace keel::core::str {

constexpr result::Result<bool, error::ParseBoolError> parse_bool(Str s) noexcept {
  if (s == Str("true")) return result::Ok(true);
  if (s == Str("false")) return result::Ok(false);
  return result::Err(error::ParseBoolError{});
}

}  // namespace keel::core::str
