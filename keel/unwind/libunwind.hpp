// The binding to the system unwinder: the two-phase `_Unwind_*` interface of the Itanium
// exception-handling ABI as this platform's unwinder provides it. The library raises panics,
// reads frame contexts in its personality routine and deletes foreign exceptions through it.
#pragma once

#include <unwind.h>

#include "keel/core/primitive.hpp"

namespace keel::unwind::libunwind {

using _Unwind_Reason_Code = ::_Unwind_Reason_Code;
using _Unwind_Action = ::_Unwind_Action;
using _Unwind_Context = ::_Unwind_Context;
using _Unwind_Exception = ::_Unwind_Exception;
using _Unwind_Exception_Class = ::_Unwind_Exception_Class;
using _Unwind_Exception_Cleanup_Fn = ::_Unwind_Exception_Cleanup_Fn;
using _Unwind_Trace_Fn = ::_Unwind_Trace_Fn;

inline constexpr _Unwind_Reason_Code URC_NO_REASON = ::_URC_NO_REASON;
inline constexpr _Unwind_Reason_Code URC_FATAL_PHASE1_ERROR = ::_URC_FATAL_PHASE1_ERROR;  // 3
inline constexpr _Unwind_Reason_Code URC_END_OF_STACK = ::_URC_END_OF_STACK;              // 5
inline constexpr _Unwind_Reason_Code URC_HANDLER_FOUND = ::_URC_HANDLER_FOUND;            // 6
inline constexpr _Unwind_Reason_Code URC_INSTALL_CONTEXT = ::_URC_INSTALL_CONTEXT;        // 7
inline constexpr _Unwind_Reason_Code URC_CONTINUE_UNWIND = ::_URC_CONTINUE_UNWIND;        // 8

inline constexpr _Unwind_Action UA_SEARCH_PHASE = _UA_SEARCH_PHASE;  // bit 0
inline constexpr _Unwind_Action UA_CLEANUP_PHASE = _UA_CLEANUP_PHASE;

// The registers that carry the exception object and the selector into a landing pad, in the
// unwinder's (DWARF) numbering of x86-64: rax and rdx.
inline constexpr int UNWIND_DATA_REG_0 = 0;
inline constexpr int UNWIND_DATA_REG_1 = 1;

using ::_Unwind_Backtrace;
using ::_Unwind_DeleteException;
using ::_Unwind_GetCFA;
using ::_Unwind_GetDataRelBase;
using ::_Unwind_GetIP;
using ::_Unwind_GetIPInfo;
using ::_Unwind_GetLanguageSpecificData;
using ::_Unwind_GetRegionStart;
using ::_Unwind_GetTextRelBase;
using ::_Unwind_RaiseException;
using ::_Unwind_Resume;
using ::_Unwind_SetGR;
using ::_Unwind_SetIP;

}  // namespace keel::unwind::libunwind
