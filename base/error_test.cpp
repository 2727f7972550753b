/*
 * Checks that errors keep their identity and payload while they are wrapped and joined, and that a
 * result carries either a value or an error. The cases share one fixed error and one small payload
 * type. Wrapping goes through `Errorf`, so the formatter's handling of %w is exercised along with
 * the error class.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace qv::base {
namespace {

const Error kEmpty = Error::New("queue: empty");

struct Status {
  int code;
};

TEST(ErrorTest, NoErrorIsEmpty) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.Message(), "");
  EXPECT_FALSE(e.Is(kEmpty));
}

TEST(ErrorTest, WrappedFixedValueStaysTestable) {
  Error once = Errorf("drain: %w", kEmpty);
  Error twice = Errorf("tick %d: %w", 3, once);
  EXPECT_EQ(twice.Message(), "tick 3: drain: queue: empty");
  EXPECT_TRUE(twice.Is(kEmpty));
  EXPECT_TRUE(twice.Is(once));
  // Same text, other identity.
  EXPECT_FALSE(twice.Is(Error::New("queue: empty")));
  // %v prints the text without attaching the cause.
  EXPECT_FALSE(Errorf("drain: %v", kEmpty).Is(kEmpty));
}

TEST(ErrorTest, TypedPayloadFoundThroughWrapping) {
  Error typed = Error::Typed(Status{404}, "api: 404 not found");
  Error wrapped = Errorf("create report: %w", typed);
  ASSERT_NE(wrapped.As<Status>(), nullptr);
  EXPECT_EQ(wrapped.As<Status>()->code, 404);
  EXPECT_EQ(kEmpty.As<Status>(), nullptr);
}

TEST(ErrorTest, JoinKeepsEveryCause) {
  Error other = Error::Typed(Status{500}, "api: 500 boom");
  // The empty error in the middle is dropped, so the text has two lines with no blank one between
  // them.
  Error joined = Error::Join({kEmpty, Error(), other});
  EXPECT_EQ(joined.Message(), "queue: empty\napi: 500 boom");
  EXPECT_TRUE(joined.Is(kEmpty));
  EXPECT_EQ(joined.As<Status>()->code, 500);
  EXPECT_FALSE(Error::Join({}));
  EXPECT_TRUE(Error::Join({Error(), kEmpty}) == kEmpty);
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  // The return type is spelled out because the two returns have different types, an unexpected
  // error and an int, which a lambda cannot deduce.
  auto half = [](int v) -> Result<int> {
    if (v % 2 != 0) return Fail(Errorf("half of %d: odd", v));
    return v / 2;
  };
  EXPECT_EQ(half(8).value(), 4);
  EXPECT_EQ(half(7).error().Message(), "half of 7: odd");
}

}  // namespace
}  // namespace qv::base
