// The listing sieved, formed and written side by side gives the bytes a
// plain loop writes and the count of primes, on one thread and on several,
// whichever order its two threads take and whichever of its allocations
// fails once the sieve's tables are had.
#include "ListingPipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ExpectedListing.h"
#include "FailingAllocations.h"
#include "FakePlatform.h"
#include "ListingLayout.h"
#include "SameBytes.h"

namespace kx {
namespace {

// The numbers one segment of the sieve stands for: the pipeline hands them
// from thread to thread.
constexpr std::size_t kSegment = WheelSieve::kSegmentBytes * kNumbersPerByte;

// Limits around the segments the pipeline hands from thread to thread: one
// segment; a last segment of one byte; a few segments, on more threads than
// there is work to share; the plain sieve's largest limit; and small limits
// whose listing lies wholly below the wheel. (A ring that wraps is run on
// purpose below, at whatever size a segment has.)
TEST(SievedListing, SameBytesAndCountAsAPlainLoop) {
  for (const std::size_t n :
       {std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{6}, std::size_t{7},
        std::size_t{1000}, std::size_t{1009}, kSegment - 1, kSegment + 1, 2 * kSegment - 1,
        2 * kSegment + 1, 2 * kSegment + 29, std::size_t{10000000}}) {
    const testing::ExpectedListing expected = testing::ExpectedListingUpTo(n);
    for (const int threads : {1, 2, 3}) {
      const std::string where =
          "n = " + std::to_string(n) + ", " + std::to_string(threads) + " threads";
      SievedListing listing(n);
      ASSERT_EQ(listing.Last(), expected.last) << where;
      EXPECT_EQ(listing.Count(threads), expected.count) << where;
      testing::StringChannel out;
      EXPECT_EQ(listing.Write(out, expected.shape, threads), expected.count) << where;
      EXPECT_TRUE(testing::SameBytes(out.All(), expected.text)) << where;
    }
  }
}

// Once the listing is made, no allocation it makes may fail the run:
// without its buffers it lists on one thread, without a second thread this
// one does the work, without the one thread's buffer it forms into a small
// one. Each run fails the next allocation, until a run makes fewer
// allocations than the number of the one it was to fail.
TEST(SievedListing, SameBytesWhicheverAllocationFails) {
  constexpr std::size_t kN = 4194400;
  const testing::ExpectedListing expected = testing::ExpectedListingUpTo(kN);
  for (const int threads : {1, 2}) {
    for (long fail = 1;; ++fail) {
      const std::string where =
          std::to_string(threads) + " threads, allocation " + std::to_string(fail) + " failed";
      SievedListing listing(kN);
      testing::ReservedChannel out(expected.text.size());
      bool thrown = false;
      std::size_t listed = 0;
      testing::FailAllocation(fail);
      try {
        listed = listing.Write(out, expected.shape, threads);
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
      const long counted = testing::AllocationsCounted();
      testing::FailAllocation(0);
      EXPECT_FALSE(thrown) << where;
      EXPECT_EQ(listed, expected.count) << where;
      EXPECT_TRUE(testing::SameBytes(out.bytes, expected.text)) << where;
      if (counted < fail) {
        break;
      }
    }
  }
}

using Thread = PipelineThread;
using Point = PipelinePoint;

// A point one thread reached.
struct Event {
  Thread thread;
  Point point;
  std::size_t segment;
  bool operator==(const Event&) const = default;
};

std::string Describe(const Event& e) {
  static const char* const kPoints[] = {"started", "claimed", "sieved", "waiting", "formed"};
  return std::string(e.thread == Thread::kWriter ? "writer " : "helper ") +
         kPoints[static_cast<int>(e.point)] + " " + std::to_string(e.segment);
}

// A thread held at `at` until the other has reached any of `until`.
struct Hold {
  Event at;
  std::vector<Event> until;
};

// Keeps every point the threads reach, in the order they reach them, and
// holds a thread where a Hold says. A hold that is never released would
// hang the test; after a minute it lets go and is named as stalled.
class Schedule final : public PipelineObserver {
 public:
  explicit Schedule(std::vector<Hold> holds) : holds_(std::move(holds)) {}

  void Reached(Thread thread, Point point, std::size_t segment) override {
    const Event event{thread, point, segment};
    std::unique_lock<std::mutex> guard(lock_);
    log_.push_back(event);
    logged_.notify_all();
    for (const Hold& hold : holds_) {
      if (hold.at == event && !logged_.wait_for(guard, std::chrono::minutes(1),
                                                [&] { return AnyLogged(hold.until); })) {
        stalled_.push_back(Describe(event));
      }
    }
  }

  // Read once the listing is written and both threads are done.
  const std::vector<Event>& Log() const { return log_; }
  const std::vector<std::string>& Stalled() const { return stalled_; }

 private:
  bool AnyLogged(const std::vector<Event>& events) const {
    return std::any_of(events.begin(), events.end(), [&](const Event& e) {
      return std::find(log_.begin(), log_.end(), e) != log_.end();
    });
  }

  const std::vector<Hold> holds_;
  std::mutex lock_;
  std::condition_variable logged_;
  std::vector<Event> log_;
  std::vector<std::string> stalled_;
};

// Where in the log each segment was claimed, sieved and formed, and who
// claimed it.
struct SegmentSteps {
  std::size_t claimed = 0, sieved = 0, formed = 0;
  int claims = 0, sieves = 0, forms = 0;
  Thread claimer = Thread::kWriter;
};

std::vector<SegmentSteps> StepsOf(const std::vector<Event>& log, std::size_t segments) {
  std::vector<SegmentSteps> steps(segments);
  for (std::size_t i = 0; i < log.size(); ++i) {
    const Event& e = log[i];
    if (e.point == Point::kStarted || e.point == Point::kWaiting) {
      continue;
    }
    if (e.segment >= segments) {
      ADD_FAILURE() << "no such segment: " << Describe(e);
      continue;
    }
    SegmentSteps& s = steps[e.segment];
    if (e.point == Point::kClaimed) {
      s.claimed = i;
      s.claimer = e.thread;
      ++s.claims;
    } else if (e.point == Point::kSieved) {
      s.sieved = i;
      ++s.sieves;
      EXPECT_EQ(e.thread, s.claimer) << Describe(e) << " was claimed by the other thread";
    } else {
      s.formed = i;
      ++s.forms;
      EXPECT_EQ(e.thread, Thread::kWriter) << Describe(e);
    }
  }
  return steps;
}

// What every order of the two threads must keep: each segment claimed,
// sieved and formed once, in that order; formed in order; and its slot
// taken again only once the segment a ring before it is formed.
void ExpectARightSchedule(const std::vector<SegmentSteps>& steps, const std::string& where) {
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const SegmentSteps& step = steps[s];
    const std::string at = where + ", segment " + std::to_string(s);
    ASSERT_EQ(step.claims, 1) << at;
    ASSERT_EQ(step.sieves, 1) << at;
    ASSERT_EQ(step.forms, 1) << at;
    EXPECT_LT(step.claimed, step.sieved) << at;
    EXPECT_LT(step.sieved, step.formed) << at << ": formed before its bits were handed over";
    if (s > 0) {
      EXPECT_LT(steps[s - 1].formed, step.formed) << at << ": formed out of order";
    }
    if (s >= SievedListing::kSlots) {
      EXPECT_LT(steps[s - SievedListing::kSlots].formed, step.claimed)
          << at << ": its slot taken before the segment a ring before was formed";
    }
  }
}

// Holds that keep the writer a ring behind the helper up to segment
// `upto`: it starts, and passes segment k, only once the helper has
// claimed k + kSlots - 1 (or `upto`), the most the ring lets it. So the
// helper claims every segment up to `upto`, and the ring is full each time.
std::vector<Hold> HelperLeads(std::size_t upto, std::size_t segments) {
  const auto helper_claimed = [upto](std::size_t k) {
    return Event{Thread::kHelper, Point::kClaimed, std::min(k + SievedListing::kSlots - 1, upto)};
  };
  std::vector<Hold> holds = {{{Thread::kWriter, Point::kStarted, 0}, {helper_claimed(0)}}};
  for (std::size_t k = 0; k < segments; ++k) {
    holds.push_back({{Thread::kWriter, Point::kFormed, k}, {helper_claimed(k)}});
  }
  return holds;
}

// The helper held at `point` of `segment` until the writer waits for that
// segment (or, wrongly, forms it without waiting).
Hold HelperHeldUntilTheWriterWaits(Point point, std::size_t segment) {
  return {
      {Thread::kHelper, point, segment},
      {{Thread::kWriter, Point::kWaiting, segment}, {Thread::kWriter, Point::kFormed, segment}}};
}

// Each order the two threads can take, run on purpose over a listing of
// kSlots + 3 segments (the ring wraps; the last one is short): the bytes
// and count of the one-thread writer, a right schedule, and the order the
// case asked for.
TEST(SievedListing, EveryOrderOfTheTwoThreadsGivesTheSameBytes) {
  const std::size_t n = (SievedListing::kSlots + 2) * kSegment + kSegment / 3;
  SievedListing listing(n);
  const std::size_t segments = WheelSieve(listing.Last() - 1).Segments();
  ASSERT_EQ(segments, SievedListing::kSlots + 3);
  const std::size_t width = std::to_string(listing.Last()).size();
  const ListingShape shape{width, testing::FieldsPerLine(width)};
  testing::StringChannel alone;
  const std::size_t count = listing.Write(alone, shape, 1);
  ASSERT_EQ(count, listing.Count(1));

  const std::size_t last = segments - 1;
  const std::size_t wrapped = SievedListing::kSlots + 1;  // into a slot used before
  enum class Shows { kNothing, kHelperClaimsUpToHeld, kWriterClaimsAll, kWriterWaitsForHeld };
  struct Case {
    const char* order;
    std::vector<Hold> holds;
    Shows shows;
    std::size_t held;  // the segment the case is about
  };
  const auto helper_leads_and_holds = [&](Point point, std::size_t segment) {
    std::vector<Hold> holds = HelperLeads(segment, segments);
    holds.push_back(HelperHeldUntilTheWriterWaits(point, segment));
    return holds;
  };
  const Case kCases[] = {
      {"as they come", {}, Shows::kNothing, 0},
      {"helper a full ring ahead to the end", HelperLeads(last, segments),
       Shows::kHelperClaimsUpToHeld, last},
      {"helper held from its start: the writer sieves alone",
       {{{Thread::kHelper, Point::kStarted, 0}, {{Thread::kWriter, Point::kFormed, last}}}},
       Shows::kWriterClaimsAll,
       last},
      {"writer waits for the first segment, claimed and not sieved",
       helper_leads_and_holds(Point::kClaimed, 0), Shows::kWriterWaitsForHeld, 0},
      {"writer waits for a segment of a wrapped ring, claimed and not sieved",
       helper_leads_and_holds(Point::kClaimed, wrapped), Shows::kWriterWaitsForHeld, wrapped},
      {"writer waits for a segment of a wrapped ring, sieved and not handed over",
       helper_leads_and_holds(Point::kSieved, wrapped), Shows::kWriterWaitsForHeld, wrapped},
      {"writer waits for the last segment, claimed and not sieved",
       helper_leads_and_holds(Point::kClaimed, last), Shows::kWriterWaitsForHeld, last},
  };
  for (const Case& c : kCases) {
    Schedule schedule(c.holds);
    testing::StringChannel out;
    EXPECT_EQ(listing.Write(out, shape, 2, &schedule), count) << c.order;
    EXPECT_TRUE(testing::SameBytes(out.All(), alone.All())) << c.order;
    EXPECT_TRUE(schedule.Stalled().empty())
        << c.order << ": a hold never released, first at " << schedule.Stalled().front();
    const std::vector<SegmentSteps> steps = StepsOf(schedule.Log(), segments);
    ExpectARightSchedule(steps, c.order);
    switch (c.shows) {
      case Shows::kNothing:
        break;
      case Shows::kHelperClaimsUpToHeld:
      case Shows::kWriterWaitsForHeld:
        for (std::size_t s = 0; s <= c.held; ++s) {
          EXPECT_EQ(steps[s].claimer, Thread::kHelper) << c.order << ", segment " << s;
        }
        if (c.shows == Shows::kWriterWaitsForHeld) {
          const Event waits{Thread::kWriter, Point::kWaiting, c.held};
          const std::vector<Event>& log = schedule.Log();
          EXPECT_TRUE(std::find(log.begin(), log.end(), waits) != log.end())
              << c.order << ": the writer never waited";
        }
        break;
      case Shows::kWriterClaimsAll:
        for (std::size_t s = 0; s < segments; ++s) {
          EXPECT_EQ(steps[s].claimer, Thread::kWriter) << c.order << ", segment " << s;
        }
        break;
    }
  }
}

}  // namespace
}  // namespace kx
