/*
 * Decides what a frame must do as unwinding passes through it, by walking its exception table
 * until a call-site record covers the instruction pointer. One reader moves forward through the
 * header and the records, so fields are consumed in table order even when their values are not
 * needed. A value that cannot be decoded ends the lookup with an error, while a missing table or
 * an uncovered address gives None.
 */
#include "keel/std/personality/dwarf/eh.hpp"

namespace keel::std::personality::dwarf::eh {

using core::result::Err;
using core::result::Ok;
using core::result::Result;

namespace {
// The body of `read_encoded_pointer`, inlined into the table walk below: the personality
// routine reads three values per call-site record, twice per frame.
__attribute__((always_inline)) inline Result<usize, EHError> read_encoded(DwarfReader& reader, const EHContext& cx,
                                                                        u8 encoding) noexcept {
  if (encoding == DW_EH_PE_omit) return Err(EHError{});

  // An aligned value is a whole pointer at the next multiple of its size.
  if (encoding == DW_EH_PE_aligned) {
    usize p = reinterpret_cast<usize>(reader.ptr);
    // Rounds up to a multiple of 8: 0x1001 becomes 0x1008, and 0x1008 stays.
    p = (p + 7) & ~usize{7};
    reader.ptr = reinterpret_cast<const u8*>(p);
    return Ok(static_cast<usize>(reader.read<u64>()));
  }

  // Taken before the read moves the pointer, because a pcrel value counts from its own first byte.
  const usize at = reinterpret_cast<usize>(reader.ptr);
  usize value;
  switch (encoding & 0x0F) {
    case DW_EH_PE_absptr: value = reader.read<u64>(); break;
    case DW_EH_PE_uleb128: value = reader.read_uleb128(); break;
    case DW_EH_PE_udata2: value = reader.read<u16>(); break;
    case DW_EH_PE_udata4: value = reader.read<u32>(); break;
    case DW_EH_PE_udata8: value = reader.read<u64>(); break;
    case DW_EH_PE_sleb128: value = static_cast<usize>(reader.read_sleb128()); break;
    // Going through i64 extends the sign, so that -2 becomes 0xFFFFFFFFFFFFFFFE and adding a base
    // subtracts 2.
    case DW_EH_PE_sdata2: value = static_cast<usize>(static_cast<i64>(reader.read<i16>())); break;
    case DW_EH_PE_sdata4: value = static_cast<usize>(static_cast<i64>(reader.read<i32>())); break;
    case DW_EH_PE_sdata8: value = static_cast<usize>(reader.read<i64>()); break;
    default: return Err(EHError{});
  }

  usize base;
  switch (encoding & 0x70) {
    case DW_EH_PE_absptr: base = 0; break;
    case DW_EH_PE_pcrel: base = at; break;
    case DW_EH_PE_textrel:
      if (!cx.get_text_start) return Err(EHError{});
      base = cx.get_text_start(cx.cx);
      break;
    case DW_EH_PE_datarel:
      if (!cx.get_data_start) return Err(EHError{});
      base = cx.get_data_start(cx.cx);
      break;
    case DW_EH_PE_funcrel:
      if (cx.func_start == 0) return Err(EHError{});
      base = cx.func_start;
      break;
    default: return Err(EHError{});
  }
  value += base;  // wraps

  if (encoding & DW_EH_PE_indirect) {
    usize loaded;
    // The base is already added, so value is now an address. memcpy loads from it without
    // requiring alignment.
    __builtin_memcpy(&loaded, reinterpret_cast<const void*>(value), sizeof loaded);
    value = loaded;
  }
  return Ok(value);
}
}  // namespace

// On an error the reader may already have moved, since the base is checked after the value is
// read.
Result<usize, EHError> read_encoded_pointer(DwarfReader& reader, const EHContext& cx, u8 encoding) noexcept {
  return read_encoded(reader, cx, encoding);
}

Result<EHAction, EHError> find_eh_action(const u8* lsda, const EHContext& cx) noexcept {
  if (!lsda) return Ok(EHAction{EHAction::None, 0});
  DwarfReader reader(lsda);

  const u8 start_encoding = reader.read_u8();
  // Landing pads count from the function start unless the header gives another base. The call-site
  // ranges use the function start either way.
  usize lpad_base = cx.func_start;
  if (start_encoding != DW_EH_PE_omit) {
    auto b = read_encoded(reader, cx, start_encoding);
    if (b.is_err()) return Err(EHError{});
    lpad_base = *b;
  }

  const u8 ttype_encoding = reader.read_u8();
  if (ttype_encoding != DW_EH_PE_omit) (void)reader.read_uleb128();  // the type table is not used

  const u8 call_site_encoding = reader.read_u8();
  const u64 call_site_table_length = reader.read_uleb128();
  // Must follow the length read, when the pointer stands at the first record. It marks the end of
  // the call-site table.
  const u8* const action_table = reader.ptr + call_site_table_length;

  while (reader.ptr < action_table) {
    auto cs_start = read_encoded(reader, cx, call_site_encoding);
    if (cs_start.is_err()) return Err(EHError{});
    auto cs_len = read_encoded(reader, cx, call_site_encoding);
    if (cs_len.is_err()) return Err(EHError{});
    auto cs_lpad = read_encoded(reader, cx, call_site_encoding);
    if (cs_lpad.is_err()) return Err(EHError{});
    // Read before the range tests, so that a skipped record leaves the reader at the next one.
    const u64 cs_action = reader.read_uleb128();
    // The table is sorted by start: past the ip, no later record can cover it.
    if (cx.ip < cx.func_start + *cs_start) break;
    if (cx.ip < cx.func_start + *cs_start + *cs_len) {
      // Pad 0 means the call has no landing pad, whatever its action says.
      if (*cs_lpad == 0) return Ok(EHAction{EHAction::None, 0});
      const usize lpad = lpad_base + *cs_lpad;
      return Ok(EHAction{cs_action == 0 ? EHAction::Cleanup : EHAction::Catch, lpad});
    }
  }
  return Ok(EHAction{EHAction::None, 0});
}

}  // namespace keel::std::personality::dwarf::eh
