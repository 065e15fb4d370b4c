// The personality routine of every keel frame: the unwinder calls it for each frame that names
// it, in the search phase and again in the clean-up phase. It does not look at exception types:
// a call site either needs a clean-up (destructors run, unwinding goes on) or is a catch
// boundary (unwinding stops there, for any exception, foreign ones included).
#pragma once

#include "keel/unwind/libunwind.hpp"

extern "C" KEEL_EXPORT ::_Unwind_Reason_Code keel_eh_personality(int version, ::_Unwind_Action actions,
                                                                 ::_Unwind_Exception_Class exception_class,
                                                                 ::_Unwind_Exception* exception_object,
                                                                 ::_Unwind_Context* context) noexcept;
