// The panic handler of the std layer. Until unwinding lands, a panic prints its report
// ("thread '{}' panicked at '{}', {}") on standard error and aborts the process.
#pragma once

#include "keel/core/panic/panic_info.hpp"
