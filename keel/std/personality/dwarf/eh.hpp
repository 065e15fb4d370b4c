// The reader of a function's language-specific data area (LSDA) in the GCC exception-table
// format: a header (landing-pad base, type table, call-site encoding), then the call-site table.
// Only the call-site table is used: a call site either needs a clean-up or is a catch; the
// action and type tables are never read.
//
//   EHContext cx{ip, func_start, text_base_fn, data_base_fn, unwinder_context};
//   auto action = find_eh_action(lsda, cx);   // Err(EHError) when the table cannot be decoded
//
// Nothing here allocates, locks or panics.
#pragma once

#include "keel/core/result/result.hpp"
#include "keel/std/personality/dwarf/mod.hpp"

namespace keel::std::personality::dwarf::eh {

// Pointer encodings (DW_EH_PE_*): the value format in the low four bits, the base in bits 4
// to 6, indirection in bit 7.
inline constexpr u8 DW_EH_PE_omit = 0xFF;
inline constexpr u8 DW_EH_PE_absptr = 0x00;
inline constexpr u8 DW_EH_PE_uleb128 = 0x01;
inline constexpr u8 DW_EH_PE_udata2 = 0x02;
inline constexpr u8 DW_EH_PE_udata4 = 0x03;
inline constexpr u8 DW_EH_PE_udata8 = 0x04;
inline constexpr u8 DW_EH_PE_sleb128 = 0x09;
inline constexpr u8 DW_EH_PE_sdata2 = 0x0A;
inline constexpr u8 DW_EH_PE_sdata4 = 0x0B;
inline constexpr u8 DW_EH_PE_sdata8 = 0x0C;
inline constexpr u8 DW_EH_PE_pcrel = 0x10;
inline constexpr u8 DW_EH_PE_textrel = 0x20;
inline constexpr u8 DW_EH_PE_datarel = 0x30;
inline constexpr u8 DW_EH_PE_funcrel = 0x40;
inline constexpr u8 DW_EH_PE_aligned = 0x50;
inline constexpr u8 DW_EH_PE_indirect = 0x80;

// What the frame's table says about the call at `ip`.
struct EHAction {
  enum Kind : u8 { None, Cleanup, Catch };
  Kind kind;
  usize lpad;  // the landing pad's address (Cleanup, Catch)

  friend bool operator==(const EHAction&, const EHAction&) = default;
};

// The table could not be decoded (a bad encoding, or a base the context cannot give).
struct EHError {
  friend bool operator==(EHError, EHError) noexcept { return true; }
};

// Where the lookup happens. The base callbacks are called only when an encoding asks for them.
struct EHContext {
  usize ip;          // the address looked up (a return address already moved back into its call)
  usize func_start;  // start of the function's region
  usize (*get_text_start)(const void* cx);
  usize (*get_data_start)(const void* cx);
  const void* cx;  // handed to the callbacks (the unwinder's frame context)
};

// The action for `cx.ip` in the table at `lsda` (null: no table, `None`).
KEEL_EXPORT core::result::Result<EHAction, EHError> find_eh_action(const u8* lsda, const EHContext& cx) noexcept;

// Reads one value in `encoding` at the reader, advancing it.
KEEL_EXPORT core::result::Result<usize, EHError> read_encoded_pointer(DwarfReader& reader, const EHContext& cx,
                                                                      u8 encoding) noexcept;

}  // namespace keel::std::personality::dwarf::eh
