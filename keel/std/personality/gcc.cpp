/*
 * Answers the unwinder's question about one frame: pass on, handler found, or enter a landing pad.
 * The adjusted instruction pointer, the function's start and two base-address callbacks form a
 * context; the table lookup turns it and the frame's language-specific data into an action, which
 * is then read against the current phase.
 */
#include "keel/std/personality/gcc.hpp"

#include "keel/std/personality/dwarf/eh.hpp"

namespace {

namespace uw = keel::unwind::libunwind;
namespace eh = keel::std::personality::dwarf::eh;
using keel::usize;

// The lookup carries the unwinder's context as an untyped const pointer, so both callbacks cast it
// back.
usize text_start(const void* cx) {
  return uw::_Unwind_GetTextRelBase(static_cast<::_Unwind_Context*>(const_cast<void*>(cx)));
}
usize data_start(const void* cx) {
  return uw::_Unwind_GetDataRelBase(static_cast<::_Unwind_Context*>(const_cast<void*>(cx)));
}

}  // namespace

extern "C" ::_Unwind_Reason_Code keel_eh_personality(int version, ::_Unwind_Action actions,
                                                     ::_Unwind_Exception_Class /*exception_class*/,
                                                     ::_Unwind_Exception* exception_object,
                                                     ::_Unwind_Context* context) noexcept {
  if (version != 1) return uw::URC_FATAL_PHASE1_ERROR;

  const auto* lsda = static_cast<const keel::u8*>(uw::_Unwind_GetLanguageSpecificData(context));
  int ip_before_instr = 0;
  usize ip = uw::_Unwind_GetIPInfo(context, &ip_before_instr);
  // A return address points just past its call, which may be the first byte of the next
  // call-site range: look up the call itself.
  if (!ip_before_instr) ip -= 1;
  const eh::EHContext cx{ip, static_cast<usize>(uw::_Unwind_GetRegionStart(context)), &text_start, &data_start,
                         context};

  auto found = eh::find_eh_action(lsda, cx);
  if (found.is_err()) return uw::URC_FATAL_PHASE1_ERROR;
  const eh::EHAction action = *found;

  // Searching changes no register: a clean-up is passed over here and entered in the second phase.
  if (actions & uw::UA_SEARCH_PHASE) {
    return action.kind == eh::EHAction::Catch ? uw::URC_HANDLER_FOUND : uw::URC_CONTINUE_UNWIND;
  }
  if (action.kind == eh::EHAction::None) return uw::URC_CONTINUE_UNWIND;
  // The landing pad finds the exception pointer in the first data register; the second is 0, as no
  // type selector exists.
  uw::_Unwind_SetGR(context, uw::UNWIND_DATA_REG_0, reinterpret_cast<::_Unwind_Word>(exception_object));
  uw::_Unwind_SetGR(context, uw::UNWIND_DATA_REG_1, 0);
  uw::_Unwind_SetIP(context, action.lpad);
  return uw::URC_INSTALL_CONTEXT;
}
