// OsStr and OsString are thin fronts over the platform strings; their operations are inline.
#include "keel/std/ffi/os_str.hpp"
