// The exception-table reader on hand-built tables, and the personality routine on real unwinding
// through hand-written frames (a clean-up pad, a call site without a pad, an undecodable table).
#include "keel/std/personality/dwarf/eh.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "keel/keel.hpp"
#include "keel/std/panic.hpp"
#include "keel/std/panicking.hpp"

namespace eh = keel::std::personality::dwarf::eh;
using eh::EHAction;
using keel::std::personality::dwarf::DwarfReader;

namespace {

// Builds a table byte by byte. Each method returns the object, so a chain of calls reads in the
// order of the bytes.
struct Bytes {
  std::vector<keel::u8> v;
  Bytes& u8(unsigned b) {
    v.push_back(static_cast<keel::u8>(b));
    return *this;
  }
  // Writes seven bits per byte, lowest first, with the high bit set while more follow: 624485
  // becomes E5 8E 26. The do-while makes zero produce one byte.
  Bytes& uleb(unsigned long long x) {
    do {
      unsigned b = x & 0x7F;
      x >>= 7;
      u8(b | (x ? 0x80 : 0));
    } while (x);
    return *this;
  }
  // Appends the value's bytes in the machine's own order. Callers name T, because it fixes the
  // field's width: a bare literal would be taken as an int.
  template <class T>
  Bytes& raw(T x) {
    keel::u8 b[sizeof(T)];
    std::memcpy(b, &x, sizeof(T));
    v.insert(v.end(), b, b + sizeof(T));
    return *this;
  }
  Bytes& append(const Bytes& o) {
    v.insert(v.end(), o.v.begin(), o.v.end());
    return *this;
  }
};

// Used in address arithmetic and not read from, so nothing has to exist there.
constexpr keel::usize F = 0x401000;  // the function's start
// The two bases differ from each other and from F, so adding the wrong one changes the result.
keel::usize text_base(const void*) { return 0x7000; }
keel::usize data_base(const void*) { return 0x9000; }
// Supplies both callbacks, so lookups through it can fail for want of a base just when func_start
// is 0.
eh::EHContext at(keel::usize ip, keel::usize func_start = F) { return {ip, func_start, &text_base, &data_base, nullptr}; }

// Prints pads relative to F, so a pad at F + 0x40 reads "cleanup +0x40" and the expected text does
// not depend on the function's address.
std::string show(const keel::core::result::Result<EHAction, eh::EHError>& r) {
  if (r.is_err()) return "error";
  const EHAction a = *r;
  char buf[64];
  switch (a.kind) {
    case EHAction::None: return "none";
    case EHAction::Cleanup: snprintf(buf, sizeof buf, "cleanup +%#lx", static_cast<unsigned long>(a.lpad - F)); return buf;
    case EHAction::Catch: snprintf(buf, sizeof buf, "catch +%#lx", static_cast<unsigned long>(a.lpad - F)); return buf;
  }
  return "?";
}

// Three udata4 call sites: [0x10,0x20) without a pad, [0x20,0x30) a clean-up, [0x30,0x38) a catch.
Bytes udata4_table() {
  // The records are built first because the header has to state their length. Each takes 4 + 4 + 4
  // + 1 = 13 bytes, 39 in total.
  Bytes records;
  records.raw<keel::u32>(0x10).raw<keel::u32>(0x10).raw<keel::u32>(0).uleb(0);
  records.raw<keel::u32>(0x20).raw<keel::u32>(0x10).raw<keel::u32>(0x40).uleb(0);
  records.raw<keel::u32>(0x30).raw<keel::u32>(0x08).raw<keel::u32>(0x50).uleb(1);
  Bytes t;
  // The first 0xFF omits the landing-pad base, so pads count from the function start. The second
  // says there is no type table, so no offset follows it.
  t.u8(0xFF).u8(0xFF).u8(eh::DW_EH_PE_udata4).uleb(records.v.size()).append(records);
  t.u8(0x7F).u8(0x00);  // action records: never read
  return t;
}

}  // namespace

TEST(FindEhAction, CallSiteLookup) {
  const Bytes table = udata4_table();
  struct Case {
    const char* what;
    keel::usize ip;
    const char* expected;
  };
  for (Case c : {
           Case{"before the first record (the table is sorted)", F + 0x05, "none"},
           Case{"landing pad 0: nothing to do although the range covers ip", F + 0x15, "none"},
           Case{"action 0: a clean-up", F + 0x20, "cleanup +0x40"},
           Case{"last byte of the clean-up range", F + 0x2F, "cleanup +0x40"},
           // The personality looks up return address - 1: a call ending the range stays in it.
           Case{"return address at the end of the clean-up range, moved back", F + 0x30 - 1, "cleanup +0x40"},
           Case{"first byte of the next range: a catch", F + 0x30, "catch +0x50"},
           Case{"past every record", F + 0x38, "none"},
       }) {
    SCOPED_TRACE(c.what);
    // For F + 0x2F, the first record ends at F + 0x20 and is passed over, and the second covers F
    // + 0x20 up to but not including F + 0x30. One byte further on, the third record answers
    // instead.
    EXPECT_EQ(show(eh::find_eh_action(table.v.data(), at(c.ip))), c.expected);
  }
}

TEST(FindEhAction, TableShapes) {
  Bytes empty;
  // A length of 0 puts the end of the table at its start, so the walk reads no record and finds
  // nothing.
  empty.u8(0xFF).u8(0xFF).u8(eh::DW_EH_PE_udata4).uleb(0);

  // uleb128 call sites, landing-pad base omitted, a type table (0x9B) whose offset is skipped;
  // multi-byte values throughout.
  Bytes uleb_records;
  // Covers F + 0x08 to F + 0x0B. The pad 0x300 takes two bytes, 80 06, so a reader that took one
  // byte per field would lose its place.
  uleb_records.uleb(0x08).uleb(0x04).uleb(0x300).uleb(0);
  // Covers F + 0x200 to F + 0x37F, so the case at F + 0x37F tests its last byte. F + 0x100 lies
  // after the first range and before this one, which ends the walk early.
  uleb_records.uleb(0x200).uleb(0x180).uleb(0x1234).uleb(3);
  Bytes uleb;
  // The type-table offset 0x4321 takes three bytes. Unless all three are consumed, the call-site
  // encoding would be read from the middle of it.
  uleb.u8(0xFF).u8(0x9B).uleb(0x4321).u8(eh::DW_EH_PE_uleb128).uleb(uleb_records.v.size()).append(uleb_records);

  // An explicit landing-pad base (absolute, 8 bytes): pads are relative to it.
  Bytes based_records;
  // The range still counts from F, and just the pad uses the explicit base: F + 0x1000 + 0x20
  // gives "+0x1020".
  based_records.raw<keel::u32>(0x00).raw<keel::u32>(0x10).raw<keel::u32>(0x20).uleb(0);
  Bytes based;
  based.u8(eh::DW_EH_PE_udata8).raw<keel::u64>(F + 0x1000).u8(0xFF).u8(eh::DW_EH_PE_udata4);
  based.uleb(based_records.v.size()).append(based_records);

  // An encoding the reader does not know (low nibble 5), and a text-relative one.
  Bytes bad;
  // The length must not be 0 here, because the call-site encoding is first decoded when a record
  // is read. An empty table would give "none" instead of an error.
  bad.u8(0xFF).u8(0xFF).u8(0x05).uleb(4).raw<keel::u32>(0);
  Bytes funcrel;
  // 13 is the size of the one record below: three 4-byte values and a one-byte action.
  funcrel.u8(0xFF).u8(0xFF).u8(eh::DW_EH_PE_udata4 | eh::DW_EH_PE_funcrel).uleb(13);
  funcrel.raw<keel::u32>(0).raw<keel::u32>(0x10).raw<keel::u32>(0x20).uleb(0);

  struct Case {
    const char* what;
    // Points into the Bytes objects above, which must stay alive and must not grow while the cases
    // run.
    const keel::u8* lsda;
    eh::EHContext cx;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {"no table at all", nullptr, at(F + 4), "none"},
           {"empty call-site table", empty.v.data(), at(F + 4), "none"},
           {"uleb128: first record", uleb.v.data(), at(F + 0x0B), "cleanup +0x300"},
           {"uleb128: second record, a catch", uleb.v.data(), at(F + 0x37F), "catch +0x1234"},
           {"uleb128: between records", uleb.v.data(), at(F + 0x100), "none"},
           {"explicit landing-pad base", based.v.data(), at(F + 0x08), "cleanup +0x1020"},
           {"unknown encoding", bad.v.data(), at(F + 0x08), "error"},
           // funcrel values need the function start; 0 means none is known.
           {"funcrel without a function start", funcrel.v.data(), at(0x08, 0), "error"},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(show(eh::find_eh_action(c.lsda, c.cx)), c.expected);
  }
}

TEST(ReadEncodedPointer, FormatsAndBases) {
  // Static and aligned, so its address stays valid for the indirect read that loads a whole
  // pointer from it.
  alignas(8) static const keel::usize pointee = 0xFEEDull;
  struct Case {
    const char* what;
    Bytes bytes;
    keel::u8 encoding;
    // Signed, so that negative offsets can be written plainly. The check converts it to usize,
    // where -8 plus a base wraps to 8 below that base.
    long long expected;  // before adding the base
    enum Base { None, Pc, Text, Data, Func } base;
    // How far the reader must move. Stopping short or running over would make the next field of a
    // real table decode wrongly.
    size_t consumed;
  };
  const keel::u8 ind = eh::DW_EH_PE_indirect;
  Bytes ptr_bytes;
  ptr_bytes.raw<keel::u64>(reinterpret_cast<keel::u64>(&pointee));
  for (const Case& c : std::vector<Case>{
           {"absptr", Bytes().raw<keel::u64>(0x1122334455667788ull), eh::DW_EH_PE_absptr, 0x1122334455667788ll, Case::None, 8},
           {"uleb128", Bytes().uleb(624485), eh::DW_EH_PE_uleb128, 624485, Case::None, 3},
           {"udata2", Bytes().raw<keel::u16>(0xFFFE), eh::DW_EH_PE_udata2, 0xFFFE, Case::None, 2},
           {"udata4", Bytes().raw<keel::u32>(0xFFFFFFF0u), eh::DW_EH_PE_udata4, 0xFFFFFFF0ll, Case::None, 4},
           {"udata8", Bytes().raw<keel::u64>(42), eh::DW_EH_PE_udata8, 42, Case::None, 8},
           {"sleb128", Bytes().u8(0xC0).u8(0xBB).u8(0x78), eh::DW_EH_PE_sleb128, -123456, Case::None, 3},
           {"sdata2 sign-extends", Bytes().raw<keel::i16>(-2), eh::DW_EH_PE_sdata2, -2, Case::None, 2},
           {"sdata4 sign-extends", Bytes().raw<keel::i32>(-16), eh::DW_EH_PE_sdata4, -16, Case::None, 4},
           {"sdata8", Bytes().raw<keel::i64>(-5), eh::DW_EH_PE_sdata8, -5, Case::None, 8},
           {"pcrel: from where the value begins", Bytes().raw<keel::i32>(-8),
            eh::DW_EH_PE_sdata4 | eh::DW_EH_PE_pcrel, -8, Case::Pc, 4},
           {"textrel", Bytes().raw<keel::u16>(0x10), eh::DW_EH_PE_udata2 | eh::DW_EH_PE_textrel, 0x10, Case::Text, 2},
           {"datarel", Bytes().raw<keel::u16>(0x20), eh::DW_EH_PE_udata2 | eh::DW_EH_PE_datarel, 0x20, Case::Data, 2},
           {"funcrel", Bytes().raw<keel::u32>(0x30), eh::DW_EH_PE_udata4 | eh::DW_EH_PE_funcrel, 0x30, Case::Func, 4},
       }) {
    SCOPED_TRACE(c.what);
    DwarfReader r(c.bytes.v.data());
    auto v = eh::read_encoded_pointer(r, at(0), c.encoding);
    ASSERT_TRUE(v.is_ok());
    keel::usize base = 0;
    switch (c.base) {
      case Case::None: break;
      // The value is the first thing in the buffer, so the address it counts from is that of the
      // buffer itself.
      case Case::Pc: base = reinterpret_cast<keel::usize>(c.bytes.v.data()); break;
      case Case::Text: base = 0x7000; break;
      case Case::Data: base = 0x9000; break;
      case Case::Func: base = F; break;
    }
    EXPECT_EQ(*v, base + static_cast<keel::usize>(c.expected));
    EXPECT_EQ(static_cast<size_t>(r.ptr - c.bytes.v.data()), c.consumed);
  }

  // Indirect: the value is the address of the pointer-sized result.
  {
    DwarfReader r(ptr_bytes.v.data());
    // Reads eight bytes as an address with no base added, then loads the result from that address.
    auto v = eh::read_encoded_pointer(r, at(0), eh::DW_EH_PE_absptr | ind);
    ASSERT_TRUE(v.is_ok());
    EXPECT_EQ(*v, 0xFEEDu);
  }
  // Aligned: up to the next multiple of 8, then a whole pointer.
  {
    // The buffer is aligned, so a reader starting at buf + 1 must round up to buf + 8 and finish
    // at buf + 16. The zeros around the value would expose a read from the wrong place.
    alignas(8) keel::u8 buf[24] = {};
    const keel::u64 value = 0x0102030405060708ull;
    std::memcpy(buf + 8, &value, 8);
    DwarfReader r(buf + 1);
    auto v = eh::read_encoded_pointer(r, at(0), eh::DW_EH_PE_aligned);
    ASSERT_TRUE(v.is_ok());
    EXPECT_EQ(*v, value);
    EXPECT_EQ(r.ptr, buf + 16);
  }
  // Errors: omit, an unknown format, an unknown base, a base the context cannot give.
  const keel::u8 zeros[16] = {};
  // In order: omit, two unknown value formats, udata4 with the unknown base 0x70, and a plain
  // pointer with the unknown base 0x60. The last two read their value before the base is refused,
  // so the buffer must hold at least eight bytes.
  for (keel::u8 enc : {keel::u8{0xFF}, keel::u8{0x05}, keel::u8{0x0D}, keel::u8{0x70 | 0x03}, keel::u8{0x60}}) {
    SCOPED_TRACE(enc);
    DwarfReader r(zeros);
    EXPECT_TRUE(eh::read_encoded_pointer(r, at(0), enc).is_err());
  }
  // Shared by both checks below. Each reads four bytes before its base is found missing, so
  // together they stay within the 16 zeros.
  DwarfReader r(zeros);
  // A null callback must give an error and not be called.
  eh::EHContext no_bases{0, F, nullptr, nullptr, nullptr};
  EXPECT_TRUE(eh::read_encoded_pointer(r, no_bases, eh::DW_EH_PE_udata4 | eh::DW_EH_PE_textrel).is_err());
  // A function start of 0 counts as unknown, so it is refused and not added as a base.
  EXPECT_TRUE(eh::read_encoded_pointer(r, at(0, 0), eh::DW_EH_PE_udata4 | eh::DW_EH_PE_funcrel).is_err());
}

// Hand-written frames whose personality is keel_eh_personality (their exception tables are
// built below, in the format a compiler emits):
//   keel_test_cleanup_frame(f, data, int* ran): calls f(data); its call site has a clean-up pad
//     (action 0) that sets *ran = 1 and resumes unwinding.
//   keel_test_nopad_frame(f, data): its call site has landing pad 0.
//   keel_test_bad_frame(f, data): its table uses an unknown call-site encoding.
extern "C" void keel_test_cleanup_frame(void (*f)(void*), void* data, int* ran);
extern "C" void keel_test_nopad_frame(void (*f)(void*), void* data);
extern "C" void keel_test_bad_frame(void (*f)(void*), void* data);

// Arguments arrive as f in rdi, data in rsi and ran in rdx. The clean-up frame keeps ran in rbx,
// which the callee preserves and the unwinder can restore from the CFI, so the pad can still use
// it. The saved CFI state is restored at the pad because the stack there is as it was during the
// call. The exception arrives in rax and goes on to _Unwind_Resume. The second frame's record has
// pad 0 with action 1, so the missing pad must outweigh the action. The last table needs length 4
// for its encoding to be decoded.
asm(R"(
	.text
	.p2align 4
	.type	keel_test_cleanup_frame, @function
keel_test_cleanup_frame:
	.cfi_startproc
	.cfi_personality 0x9b, .Lkt_personality
	.cfi_lsda 0x1b, .Lkt_cleanup_lsda
	pushq	%rbx
	.cfi_def_cfa_offset 16
	.cfi_offset %rbx, -16
	movq	%rdx, %rbx
	movq	%rdi, %rax
	movq	%rsi, %rdi
.Lkt_c_call:
	call	*%rax
.Lkt_c_call_end:
	.cfi_remember_state
	popq	%rbx
	.cfi_def_cfa_offset 8
	.cfi_restore %rbx
	ret
.Lkt_c_pad:
	.cfi_restore_state
	movl	$1, (%rbx)
	movq	%rax, %rdi
	call	_Unwind_Resume@PLT
	ud2
	.cfi_endproc
	.size	keel_test_cleanup_frame, .-keel_test_cleanup_frame

	.p2align 4
	.type	keel_test_nopad_frame, @function
keel_test_nopad_frame:
	.cfi_startproc
	.cfi_personality 0x9b, .Lkt_personality
	.cfi_lsda 0x1b, .Lkt_nopad_lsda
	subq	$8, %rsp
	.cfi_def_cfa_offset 16
	movq	%rdi, %rax
	movq	%rsi, %rdi
.Lkt_n_call:
	call	*%rax
.Lkt_n_call_end:
	addq	$8, %rsp
	.cfi_def_cfa_offset 8
	ret
	.cfi_endproc
	.size	keel_test_nopad_frame, .-keel_test_nopad_frame

	.p2align 4
	.type	keel_test_bad_frame, @function
keel_test_bad_frame:
	.cfi_startproc
	.cfi_personality 0x9b, .Lkt_personality
	.cfi_lsda 0x1b, .Lkt_bad_lsda
	subq	$8, %rsp
	.cfi_def_cfa_offset 16
	movq	%rdi, %rax
	movq	%rsi, %rdi
	call	*%rax
	addq	$8, %rsp
	.cfi_def_cfa_offset 8
	ret
	.cfi_endproc
	.size	keel_test_bad_frame, .-keel_test_bad_frame

	.section .gcc_except_table,"a",@progbits
.Lkt_cleanup_lsda:
	.byte	0xff, 0xff, 0x01
	.uleb128 .Lkt_c_cs_end - .Lkt_c_cs
.Lkt_c_cs:
	.uleb128 .Lkt_c_call - keel_test_cleanup_frame
	.uleb128 .Lkt_c_call_end - .Lkt_c_call
	.uleb128 .Lkt_c_pad - keel_test_cleanup_frame
	.uleb128 0
.Lkt_c_cs_end:
.Lkt_nopad_lsda:
	.byte	0xff, 0xff, 0x01
	.uleb128 .Lkt_n_cs_end - .Lkt_n_cs
.Lkt_n_cs:
	.uleb128 .Lkt_n_call - keel_test_nopad_frame
	.uleb128 .Lkt_n_call_end - .Lkt_n_call
	.uleb128 0
	.uleb128 1
.Lkt_n_cs_end:
.Lkt_bad_lsda:
	.byte	0xff, 0xff, 0x05, 0x04, 0, 0, 0, 0

	.section .data.rel.ro,"aw",@progbits
	.p2align 3
.Lkt_personality:
	.quad	keel_eh_personality
	.text
)");

namespace {

// Three ways for the called function to end: a keel panic, a normal return and a C++ exception.
void panics(void*) { keel::panic("through {}", "the frame"); }
void returns(void*) {}
void throws(void*) { throw 5; }

class Unwinding : public ::testing::Test {
 protected:
  // An empty hook keeps the expected panics from printing a report. TearDown takes it out again,
  // so it does not affect later tests.
  void SetUp() override { keel::std::panicking::set_hook([](const keel::core::panic::panic_info::PanicInfo&) {}); }
  void TearDown() override { (void)keel::std::panicking::take_hook(); }
};

std::string text_of(const keel::std::panic::Payload& p) {
  auto s = keel::std::panic::payload_str(p);
  // The explicit length copies exactly the text that is there, with no need for a closing zero.
  return s.is_some() ? std::string(reinterpret_cast<const char*>(s->data()), s->len()) : "<not text>";
}

}  // namespace

TEST_F(Unwinding, CleanupPadRunsInPhaseTwoWithoutStoppingPhaseOne) {
  int ran = 0;
  // The search phase passes over the clean-up and goes on to the catch in catch_unwind. The second
  // phase then enters the pad, which sets ran and resumes, and the panic still arrives with its
  // message.
  auto r = keel::std::panic::catch_unwind([&] { keel_test_cleanup_frame(&panics, nullptr, &ran); });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(r.unwrap_err()), "through the frame");
  EXPECT_EQ(ran, 1);
  // No unwinding, no pad.
  ran = 0;
  EXPECT_TRUE(keel::std::panic::catch_unwind([&] { keel_test_cleanup_frame(&returns, nullptr, &ran); }).is_ok());
  EXPECT_EQ(ran, 0);
}

TEST_F(Unwinding, ForeignExceptionsRunTheCleanupsToo) {
  int ran = 0;
  bool caught = false;
  try {
    // The same pad must run for an exception that is no keel panic, and resuming must carry it on
    // to the C++ handler with its value intact.
    keel_test_cleanup_frame(&throws, nullptr, &ran);
  } catch (int v) {
    caught = v == 5;
  }
  EXPECT_TRUE(caught);
  EXPECT_EQ(ran, 1);
}

TEST_F(Unwinding, CallSiteWithoutPadIsPassedThrough) {
  // The call is covered by a record, but with pad 0 the lookup gives None, so the frame has
  // nothing to run and the panic reaches catch_unwind unchanged.
  auto r = keel::std::panic::catch_unwind([] { keel_test_nopad_frame(&panics, nullptr); });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(r.unwrap_err()), "through the frame");
}

// Does not use the Unwinding fixture, whose empty hook would swallow the panic message that the
// pattern expects before the fatal error.
TEST(UnwindingDeathTest, UndecodableTableFailsTheRaise) {
  // The personality routine reports a phase-1 error (3); the raise returns it.
  EXPECT_DEATH((void)keel::std::panic::catch_unwind([] { keel_test_bad_frame(&panics, nullptr); }),
               "panicked at 'through the frame'.*\n.*\nfatal runtime error: failed to initiate panic, error 3\n");
}
