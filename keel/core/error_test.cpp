// The error interface table: its slot order and the defaults of the optional operations.
#include "keel/core/error.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "keel/alloc/boxed.hpp"
#include "keel/keel.hpp"

using namespace keel::prelude;
namespace ke = keel::core::error;

namespace {

struct Plain {};
struct Root {
  Str description() const { return "root cause"; }
};
struct Wrapper {
  Root root;
  int code = 7;
  Option<ke::ErrorRef> source() const { return ke::ErrorRef::of(root); }
  void provide(ke::Demand& d) const { d.provide_ref(code); }
};
// A type whose deprecated `cause` differs from its `source`.
struct Legacy {
  Root root;
  Option<ke::ErrorRef> cause() const { return ke::ErrorRef::of(root); }
};

std::string str(Str s) { return std::string(s.data(), s.len()); }

}  // namespace

template <> struct keel::core::fmt::Display<Plain> {
  static Result fmt(const Plain&, Formatter& f) { return f.write_str("plain"); }
};
template <> struct keel::core::fmt::Debug<Plain> {
  static Result fmt(const Plain&, Formatter& f) { return f.write_str("Plain"); }
};
template <> struct keel::core::fmt::Display<Root> {
  static Result fmt(const Root&, Formatter& f) { return f.write_str("root"); }
};
template <> struct keel::core::fmt::Debug<Root> {
  static Result fmt(const Root&, Formatter& f) { return f.write_str("Root"); }
};
template <> struct keel::core::fmt::Display<Wrapper> {
  static Result fmt(const Wrapper&, Formatter& f) { return f.write_str("wrapper"); }
};
template <> struct keel::core::fmt::Debug<Wrapper> {
  static Result fmt(const Wrapper&, Formatter& f) { return f.write_str("Wrapper"); }
};
template <> struct keel::core::fmt::Display<Legacy> {
  static Result fmt(const Legacy&, Formatter& f) { return f.write_str("legacy"); }
};
template <> struct keel::core::fmt::Debug<Legacy> {
  static Result fmt(const Legacy&, Formatter& f) { return f.write_str("Legacy"); }
};

// Compiled programs read the table by position: destructor, size, alignment, then Debug, Display,
// source, type_id, description, cause, provide.
TEST(ErrorInterface, SlotOrder) {
  using Slots = ke::Error::Slots;
  EXPECT_EQ(offsetof(Slots, debug), 0 * sizeof(void*));
  EXPECT_EQ(offsetof(Slots, display), 1 * sizeof(void*));
  EXPECT_EQ(offsetof(Slots, source), 2 * sizeof(void*));
  EXPECT_EQ(offsetof(Slots, type_id), 3 * sizeof(void*));
  EXPECT_EQ(offsetof(Slots, description), 4 * sizeof(void*));
  EXPECT_EQ(offsetof(Slots, cause), 5 * sizeof(void*));
  EXPECT_EQ(offsetof(Slots, provide), 6 * sizeof(void*));
  EXPECT_EQ(sizeof(Slots), 7 * sizeof(void*));
  EXPECT_EQ(offsetof(keel::core::dyn::VTable<ke::Error>, slots), 3 * sizeof(void*));

  // The slots hold the operations they are named for: Debug first, then Display.
  Plain p;
  auto r = ke::ErrorRef::of(p);
  using Fmt = keel::core::fmt::Result (*)(const void*, keel::core::fmt::Formatter&);
  const Fmt* raw = reinterpret_cast<const Fmt*>(&r.vtable->slots);
  keel::String a, b;
  keel::alloc::string::StringSink sa(a), sb(b);
  keel::core::fmt::Formatter fa(sa), fb(sb);
  EXPECT_TRUE(raw[0](r.data, fa).is_ok());
  EXPECT_TRUE(raw[1](r.data, fb).is_ok());
  EXPECT_EQ(std::string(a.as_str()), "Plain");
  EXPECT_EQ(std::string(b.as_str()), "plain");
}

TEST(ErrorInterface, OptionalOperations) {
  Plain p;
  Wrapper w;
  Legacy l;
  auto rp = ke::ErrorRef::of(p), rw = ke::ErrorRef::of(w), rl = ke::ErrorRef::of(l);

  // description: the type's own, else the fixed default text.
  EXPECT_EQ(str(rp.vtable->slots.description(rp.data)), "description() is deprecated; use Display");
  EXPECT_EQ(str(rw.vtable->slots.description(rw.data)), "description() is deprecated; use Display");
  auto src = rw.vtable->slots.source(rw.data);
  ASSERT_TRUE(src.is_some());
  EXPECT_EQ(str(src->vtable->slots.description(src->data)), "root cause");

  // source and cause: none by default; cause defaults to source; a type's own cause wins.
  EXPECT_TRUE(rp.vtable->slots.source(rp.data).is_none());
  EXPECT_TRUE(rp.vtable->slots.cause(rp.data).is_none());
  auto cw = rw.vtable->slots.cause(rw.data);
  ASSERT_TRUE(cw.is_some());
  EXPECT_EQ(cw->data, &w.root);
  EXPECT_TRUE(rl.vtable->slots.source(rl.data).is_none());
  auto cl = rl.vtable->slots.cause(rl.data);
  ASSERT_TRUE(cl.is_some());
  EXPECT_EQ(cl->data, &l.root);

  // type_id: the run-time tag of the concrete type, so a reader can downcast.
  EXPECT_EQ(ke::type_id_of(rw), keel::core::any::type_id<Wrapper>());
  EXPECT_NE(ke::type_id_of(rp), ke::type_id_of(rw));
  EXPECT_EQ(ke::downcast_ref<Wrapper>(rw), &w);
  EXPECT_EQ(ke::downcast_ref<Plain>(rw), nullptr);

  // provide: typed context on request, nothing by default.
  EXPECT_EQ(ke::request_ref<int>(rw), &w.code);
  EXPECT_EQ(ke::request_ref<long>(rw), nullptr);
  EXPECT_EQ(ke::request_ref<int>(rp), nullptr);
}

// The formatting error's description and Display, also through the interface table.
TEST(ErrorInterface, FormattingErrorTexts) {
  keel::core::fmt::Error e;
  EXPECT_EQ(str(e.description()), "an error occurred when formatting an argument");
  auto r = ke::ErrorRef::of(e);
  EXPECT_EQ(str(r.vtable->slots.description(r.data)), "an error occurred when formatting an argument");
  EXPECT_EQ(std::string(keel::format("{}", e).as_str()), "an error occurred when formatting an argument");
  EXPECT_EQ(std::string(keel::format("{:?}", e).as_str()), "Error");
}
