/*
 * Exercises PartAssembly, which joins a call sent in numbered parts back into one byte buffer per
 * view and call id. Each part goes through begin(), which checks its headers and returns a slot
 * holding the part's size, then through add() with the body. The part that completes the call
 * returns the joined bytes. Each view has its own limits on waiting calls and held bytes. A
 * refused or expired call keeps answering its later parts with the same error, while drop_view()
 * forgets a view's calls entirely.
 */
#include "part_assembly.h"

#include <gtest/gtest.h>

namespace {

using webshell::Bytes;
using webshell::detail::PartAssembly;
using Clock = PartAssembly::Clock;
using std::chrono::seconds;

// Views are told apart by address only, so two distinct ints serve as two views. t0 is the clock's
// epoch and the default time of every part.
const int kView = 1, kOtherView = 2;
const void* const view = &kView;
const void* const other_view = &kOtherView;
const Clock::time_point t0{};

// One part through both steps, as the shell takes it: headers first, then the body read.
zarto::Result<std::optional<Bytes>> feed(PartAssembly& parts, const void* v, std::string_view id, std::string_view part,
                                         std::string_view size, Bytes bytes, Clock::time_point now = t0) {
  // A failure from begin() is passed on unchanged, and add() is never reached for that part.
  auto slot = parts.begin(v, id, part, size, now);
  if (!slot) return std::move(slot).take_error();
  return parts.add(v, *slot, std::move(bytes), now);
}

TEST(PartAssembly, JoinsPartsInIndexOrderWhateverTheirArrival) {
  PartAssembly parts;
  EXPECT_FALSE(feed(parts, view, "c1", "2/3", "7", Bytes{6})->has_value());
  EXPECT_FALSE(feed(parts, view, "c1", "0/3", "7", Bytes{1, 2, 3})->has_value());
  EXPECT_EQ(parts.pending(view), 1u);
  // held counts the announced call size of 7, not the 4 bytes received so far.
  EXPECT_EQ(parts.held(view), 7u);
  auto joined = feed(parts, view, "c1", "1/3", "7", Bytes{3, 4, 5});
  ASSERT_TRUE(joined);
  ASSERT_TRUE(joined->has_value());
  // Joined by index, not arrival: part 0's {1,2,3}, then part 1's {3,4,5}, then part 2's {6}.
  EXPECT_EQ(**joined, (Bytes{1, 2, 3, 3, 4, 5, 6}));
  EXPECT_EQ(parts.pending(view), 0u);
  EXPECT_EQ(parts.held(view), 0u);
}

TEST(PartAssembly, GivesEachPartItsShareOfTheAnnouncedSize) {
  PartAssembly parts;
  std::vector<std::size_t> shares;
  // A part's share is the size divided by the count and rounded up, taken from what is left. 20
  // bytes in 8 parts gives 3 to each of parts 0 to 5 (18 bytes), the remaining 2 to part 6, and 0
  // to part 7.
  for (int i = 0; i < 8; ++i) shares.push_back(parts.begin(view, "c", std::to_string(i) + "/8", "20", t0)->size);
  EXPECT_EQ(shares, (std::vector<std::size_t>{3, 3, 3, 3, 3, 3, 2, 0}));
}

TEST(PartAssembly, KeepsCallsOfDifferentViewsApart) {
  PartAssembly parts;
  EXPECT_FALSE(feed(parts, view, "same", "0/2", "2", Bytes{1})->has_value());
  // The same call id under another view is a separate call, so this part does not complete view's
  // "same".
  EXPECT_FALSE(feed(parts, other_view, "same", "1/2", "2", Bytes{9})->has_value());
  auto joined = feed(parts, view, "same", "1/2", "2", Bytes{2});
  ASSERT_TRUE(joined && joined->has_value());
  EXPECT_EQ(**joined, (Bytes{1, 2}));
  EXPECT_EQ(parts.pending(other_view), 1u);
}

TEST(PartAssembly, RefusesBadPartsAndDropsTheirCall) {
  struct Case {
    const char* id;
    const char* first;  // a good part of a 2-byte call sent before, or nullptr
    const char* part;   // the bad part
    const char* size;   // its announced call size
    std::size_t bytes;  // its body's length
    const char* error;
  } cases[] = {
      {"", nullptr, "0/2", "2", 1, "a part of a call needs a call id of 1 to 64 letters, digits, - or _"},
      {"a b", nullptr, "0/2", "2", 1, "a part of a call needs a call id of 1 to 64 letters, digits, - or _"},
      {"c", nullptr, "", "2", 1, "the part of a call must be given as index/count"},
      {"c", nullptr, "1", "2", 1, "the part of a call must be given as index/count"},
      {"c", nullptr, "-1/2", "2", 1, "the part of a call must be given as index/count"},
      {"c", nullptr, "0/2 ", "2", 1, "the part of a call must be given as index/count"},
      {"c", nullptr, "0/1", "2", 1, "a call may come in 2 to 64 parts, not 1"},
      {"c", nullptr, "0/65", "2", 1, "a call may come in 2 to 64 parts, not 65"},
      {"c", nullptr, "2/2", "2", 1, "the part index must be below the number of parts"},
      {"c", nullptr, "0/2", "", 1, "the size of a call in parts must be given in bytes"},
      {"c", nullptr, "0/2", "-2", 1, "the size of a call in parts must be given in bytes"},
      {"c", nullptr, "0/2", "101", 1, "a call in parts may hold at most 100 bytes"},
      {"c", nullptr, "0/2", "99999999999999999999", 1, "the size of a call in parts must be given in bytes"},
      {"c", nullptr, "0/2", "4", 1, "a part of a call is shorter than announced"},
      {"c", "0/3", "1/2", "2", 1, "the parts of a call disagree on their number"},
      {"c", "0/2", "1/2", "3", 1, "the parts of a call disagree on its size"},
      {"c", "1/2", "1/2", "2", 1, "a part of a call came twice"},
  };
  for (const auto& c : cases) {
    // A budget of 100 makes "101" too large. The twenty-digit size fails as not being a byte count
    // rather than as being over budget.
    PartAssembly parts(PartAssembly::Limits{.budget = 100});
    if (c.first) {
      // The good first part belongs to a 2-byte call; the bad part then conflicts with it on
      // count, size or index.
      ASSERT_TRUE(feed(parts, view, c.id, c.first, "2", Bytes(1)));
    }
    // A size of "4" in 2 parts gives part 0 a share of 2, so a 1-byte body is short.
    auto r = feed(parts, view, c.id, c.part, c.size, Bytes(c.bytes));
    ASSERT_FALSE(r) << c.part;
    EXPECT_EQ(r.error(), c.error) << c.part;
    EXPECT_EQ(parts.pending(view), 0u) << c.part;
    EXPECT_EQ(parts.held(view), 0u) << c.part;
    // Skipped for the two ids that are themselves invalid; each other case refuses a call whose id
    // is usable.
    if (*c.id && std::string_view(c.id) != "a b") {
      // The refused call's later parts get the same answer; nothing is collected afresh.
      auto later = feed(parts, view, c.id, "0/2", "2", Bytes(1));
      ASSERT_FALSE(later) << c.part;
      EXPECT_EQ(later.error(), c.error);
      EXPECT_EQ(parts.pending(view), 0u) << c.part;
    }
  }
}

TEST(PartAssembly, HoldsTheIncompleteCallsOfEachViewToOneBudget) {
  PartAssembly parts(PartAssembly::Limits{.budget = 100});
  // The budget counts announced sizes: 60 and 40 fill the 100 though only 30 and 20 bytes have
  // arrived.
  ASSERT_TRUE(feed(parts, view, "a", "0/2", "60", Bytes(30)));
  ASSERT_TRUE(feed(parts, view, "b", "0/2", "40", Bytes(20)));
  EXPECT_EQ(parts.held(view), 100u);
  const std::string over = "the calls in parts of this page would hold more than 100 bytes together";
  // Even 2 more bytes would pass 100, so call c is refused, and its next part gets the same
  // message.
  auto refused = feed(parts, view, "c", "0/2", "2", Bytes(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), over);
  auto again = feed(parts, view, "c", "1/2", "2", Bytes(1));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), over);
  // Another view has a budget of its own; a call that completes gives its share back.
  EXPECT_TRUE(feed(parts, other_view, "c", "0/2", "100", Bytes(50)));
  // Completing b frees its 40, so d's 40 fits again beside a's 60.
  auto joined = feed(parts, view, "b", "1/2", "40", Bytes(20));
  ASSERT_TRUE(joined && joined->has_value());
  EXPECT_TRUE(feed(parts, view, "d", "0/2", "40", Bytes(20)));
}

TEST(PartAssembly, BoundsThePendingCallsOfEachView) {
  // max_pending counts each view's incomplete calls.
  PartAssembly parts(PartAssembly::Limits{.max_pending = 2});
  ASSERT_TRUE(feed(parts, view, "a", "0/2", "2", Bytes{1}));
  ASSERT_TRUE(feed(parts, view, "b", "0/2", "2", Bytes{1}));
  auto refused = feed(parts, view, "c", "0/2", "2", Bytes{1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "too many calls in parts are waiting for their other parts");
  EXPECT_TRUE(feed(parts, other_view, "c", "0/2", "2", Bytes{1}));
  // Completing a leaves one pending call, so e fits under the limit of 2.
  auto joined = feed(parts, view, "a", "1/2", "2", Bytes{2});
  ASSERT_TRUE(joined && joined->has_value());
  EXPECT_TRUE(feed(parts, view, "e", "0/2", "2", Bytes{1}));
}

TEST(PartAssembly, DropsCallsThatHeardNothingForTheSilence) {
  // A call is dropped once the silence has passed since it was last heard from.
  PartAssembly parts(PartAssembly::Limits{.silence = seconds(60)});
  ASSERT_TRUE(feed(parts, view, "old", "0/3", "3", Bytes{1}, t0));
  ASSERT_TRUE(feed(parts, view, "new", "0/2", "2", Bytes{1}, t0 + seconds(100)));
  // A part being read counts as heard from.
  auto reading = parts.begin(view, "old", "1/3", "3", t0 + seconds(50));
  ASSERT_TRUE(reading);
  // At 109s old has been silent 59s, under 60; at 110s it reaches 60 and goes, so expiry comes at
  // the silence, not after it.
  parts.expire(t0 + seconds(109));
  EXPECT_EQ(parts.pending(view), 2u);
  parts.expire(t0 + seconds(110));
  EXPECT_EQ(parts.pending(view), 1u);
  // What remains held is new's announced size of 2.
  EXPECT_EQ(parts.held(view), 2u);
  const std::string expired = "the call waited too long for its other parts";
  // A slot taken before expiry is refused at add(). A fresh part of old gets the same message
  // instead of starting a new call.
  auto late = parts.add(view, *reading, Bytes{2}, t0 + seconds(111));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), expired);
  auto later = feed(parts, view, "old", "2/3", "3", Bytes{3}, t0 + seconds(112));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), expired);
  EXPECT_EQ(parts.pending(view), 1u);
  auto joined = feed(parts, view, "new", "1/2", "2", Bytes{2}, t0 + seconds(112));
  ASSERT_TRUE(joined && joined->has_value());
  // empty() is true once no view has any call pending.
  EXPECT_TRUE(parts.empty());
}

TEST(PartAssembly, ForgetsTheCallsOfAViewThatWentAway) {
  // Both views can hold their own "a" with a limit of 1 only because the limit applies per view.
  PartAssembly parts(PartAssembly::Limits{.max_pending = 1});
  ASSERT_TRUE(feed(parts, view, "a", "0/2", "2", Bytes{1}));
  ASSERT_TRUE(feed(parts, other_view, "a", "0/2", "2", Bytes{1}));
  parts.drop_view(view);
  EXPECT_EQ(parts.pending(view), 0u);
  EXPECT_EQ(parts.pending(other_view), 1u);
  // The dropped call starts afresh: its old first part is gone.
  ASSERT_FALSE(feed(parts, view, "a", "1/2", "2", Bytes{2})->has_value());
  EXPECT_EQ(parts.pending(view), 1u);
}

}  // namespace
