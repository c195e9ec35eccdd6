#include "part_assembly.h"

#include <gtest/gtest.h>

namespace {

using webshell::Bytes;
using webshell::detail::PartAssembly;

const int kView = 1, kOtherView = 2;
const void* const view = &kView;
const void* const other_view = &kOtherView;

TEST(PartAssembly, JoinsPartsInIndexOrderWhateverTheirArrival) {
  PartAssembly parts;
  EXPECT_FALSE(parts.add(view, "c1", "2/3", Bytes{5, 6})->has_value());
  EXPECT_FALSE(parts.add(view, "c1", "0/3", Bytes{1, 2})->has_value());
  EXPECT_EQ(parts.pending(view), 1u);
  auto joined = parts.add(view, "c1", "1/3", Bytes{3, 4});
  ASSERT_TRUE(joined);
  ASSERT_TRUE(joined->has_value());
  EXPECT_EQ(**joined, (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(parts.pending(view), 0u);
}

TEST(PartAssembly, KeepsCallsOfDifferentViewsApart) {
  PartAssembly parts;
  EXPECT_FALSE(parts.add(view, "same", "0/2", Bytes{1})->has_value());
  EXPECT_FALSE(parts.add(other_view, "same", "1/2", Bytes{9})->has_value());
  auto joined = parts.add(view, "same", "1/2", Bytes{2});
  ASSERT_TRUE(joined && joined->has_value());
  EXPECT_EQ(**joined, (Bytes{1, 2}));
  EXPECT_EQ(parts.pending(other_view), 1u);
}

TEST(PartAssembly, RefusesBadPartsAndDropsTheirCall) {
  struct Case {
    const char* id;
    const char* first;   // a good part sent before, or nullptr
    const char* part;    // the bad part
    std::size_t size;    // its size
    const char* error;
  } cases[] = {
      {"", nullptr, "0/2", 1, "a part of a call needs a call id of 1 to 64 letters, digits, - or _"},
      {"a b", nullptr, "0/2", 1, "a part of a call needs a call id of 1 to 64 letters, digits, - or _"},
      {"c", nullptr, "", 1, "the part of a call must be given as index/count"},
      {"c", nullptr, "1", 1, "the part of a call must be given as index/count"},
      {"c", nullptr, "-1/2", 1, "the part of a call must be given as index/count"},
      {"c", nullptr, "0/2 ", 1, "the part of a call must be given as index/count"},
      {"c", nullptr, "0/1", 1, "a call may come in 2 to 64 parts, not 1"},
      {"c", nullptr, "0/65", 1, "a call may come in 2 to 64 parts, not 65"},
      {"c", nullptr, "2/2", 1, "the part index must be below the number of parts"},
      {"c", "0/3", "1/2", 1, "the parts of a call disagree on their number"},
      {"c", "1/3", "1/3", 1, "a part of a call came twice"},
      {"c", "0/2", "1/2", 100, "the body of a call may hold at most 100 bytes"},
  };
  for (const auto& c : cases) {
    PartAssembly parts(PartAssembly::Limits{.max_total = 100});
    if (c.first) {
      ASSERT_TRUE(parts.add(view, c.id, c.first, Bytes(1)));
    }
    auto r = parts.add(view, c.id, c.part, Bytes(c.size));
    ASSERT_FALSE(r) << c.part;
    EXPECT_EQ(r.error(), c.error) << c.part;
    EXPECT_EQ(parts.pending(view), 0u) << c.part;
    if (*c.id && std::string_view(c.id) != "a b") {
      // The refused call's later parts are refused too, not collected afresh.
      auto later = parts.add(view, c.id, "0/2", Bytes(1));
      ASSERT_FALSE(later) << c.part;
      EXPECT_EQ(later.error(), "an earlier part of this call was refused");
      EXPECT_EQ(parts.pending(view), 0u) << c.part;
    }
  }
}

TEST(PartAssembly, BoundsThePendingCallsOfEachView) {
  PartAssembly parts(PartAssembly::Limits{.max_pending = 2});
  ASSERT_TRUE(parts.add(view, "a", "0/2", Bytes{1}));
  ASSERT_TRUE(parts.add(view, "b", "0/2", Bytes{1}));
  auto refused = parts.add(view, "c", "0/2", Bytes{1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "too many calls in parts are waiting for their other parts");
  // Another view has its own bound, and a pending call still takes its remaining parts.
  EXPECT_TRUE(parts.add(other_view, "c", "0/2", Bytes{1}));
  auto joined = parts.add(view, "a", "1/2", Bytes{2});
  ASSERT_TRUE(joined && joined->has_value());
  EXPECT_TRUE(parts.add(view, "c", "0/2", Bytes{1}));
}

TEST(PartAssembly, ForgetsTheCallsOfAViewThatWentAway) {
  PartAssembly parts(PartAssembly::Limits{.max_pending = 1});
  ASSERT_TRUE(parts.add(view, "a", "0/2", Bytes{1}));
  ASSERT_TRUE(parts.add(other_view, "a", "0/2", Bytes{1}));
  parts.drop_view(view);
  EXPECT_EQ(parts.pending(view), 0u);
  EXPECT_EQ(parts.pending(other_view), 1u);
  // The dropped call starts afresh: its old first part is gone.
  ASSERT_FALSE(parts.add(view, "a", "1/2", Bytes{2})->has_value());
  EXPECT_EQ(parts.pending(view), 1u);
}

}  // namespace
