// The listing sieved, formed and written side by side gives the bytes a
// plain loop writes and the count of primes, on one thread and on several,
// in pieces of any size, whichever order its threads take and whichever of
// its allocations fails once the sieve's tables are had.
#include "ListingPipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <map>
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
#include "SegmentSizes.h"

namespace kx {
namespace {

// A chunk so small that every segment's text is cut into several pieces,
// at any segment size the build takes.
constexpr std::size_t kSmallChunk = 16384;

// Limits around the segments the pipeline hands from thread to thread: one
// segment; a last segment of one byte; a few segments, on more threads than
// there is work to share; the plain sieve's largest limit; and small limits
// whose listing lies wholly below the wheel. Two threads take chunks of the
// listing's own size and small ones, which cut each segment into pieces
// formed apart. The segments, which the pipeline hands from thread to
// thread, at two sizes. (Rings that wrap are run on purpose below.)
TEST(SievedListing, SameBytesAndCountAsAPlainLoop) {
  struct Case {
    std::size_t n, bytes_per_segment;
  };
  std::vector<Case> cases;
  for (const std::size_t n : std::initializer_list<std::size_t>{2, 3, 5, 6, 7, 1000, 1009}) {
    cases.push_back({n, WheelSieve::DefaultBytesPerSegment()});
  }
  for (const std::size_t bytes_per_segment : testing::SegmentSizes()) {
    const std::size_t span = bytes_per_segment * kNumbersPerByte;
    for (const std::size_t n :
         {span - 1, span + 1, 2 * span - 1, 2 * span + 1, 2 * span + 29, std::size_t{10000000}}) {
      cases.push_back({n, bytes_per_segment});
    }
  }
  for (const auto [n, bytes_per_segment] : cases) {
    const testing::ExpectedListing expected = testing::ExpectedListingUpTo(n);
    for (const int threads : {1, 2, 3, 5}) {
      for (const std::size_t chunk : {std::size_t{0}, kSmallChunk}) {
        if (threads == 1 && chunk != 0) {
          continue;  // one thread forms into a chunk of its own
        }
        const std::string where =
            "n = " + std::to_string(n) + ", segments of " + std::to_string(bytes_per_segment) +
            " bytes, " + std::to_string(threads) + " threads, chunk " + std::to_string(chunk);
        SievedListing listing(n, bytes_per_segment);
        ASSERT_EQ(listing.Last(), expected.last) << where;
        EXPECT_EQ(listing.Count(threads), expected.count) << where;
        testing::StringChannel out;
        EXPECT_EQ(listing.Write(out, expected.shape, threads, nullptr, chunk), expected.count)
            << where;
        EXPECT_TRUE(testing::SameBytes(out.All(), expected.text)) << where;
      }
    }
  }
}

// Once the listing is made, no allocation it makes may fail the run:
// without its buffers it lists on one thread, without a further thread the
// threads already there do its work, without the one thread's buffer it
// forms into a small one. Each run fails the next allocation, until a run makes fewer
// allocations than the number of the one it was to fail.
TEST(SievedListing, SameBytesWhicheverAllocationFails) {
  constexpr std::size_t kN = 4194400;
  const testing::ExpectedListing expected = testing::ExpectedListingUpTo(kN);
  for (const int threads : {1, 2, 4}) {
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

// Into a file or a pipe the listing takes two threads at most, whatever
// the sieve takes; into the null device, as many as the sieve.
TEST(SievedListing, ThreadsPastTwoOnlyWhereTheBytesAreDiscarded) {
  struct Case {
    int threads;
    bool discards;
    int expected;
  };
  for (const Case& c : {Case{1, false, 1}, Case{2, false, 2}, Case{6, false, 2}, Case{1, true, 1},
                        Case{2, true, 2}, Case{6, true, 6}}) {
    EXPECT_EQ(SievedListing::ThreadsFor(c.threads, c.discards), c.expected)
        << c.threads << (c.discards ? " threads, discarded" : " threads");
  }
}

using Thread = PipelineThread;
using Point = PipelinePoint;
using Step = PipelineStep;

// A step that stands for any: a hold may wait for a point of any step.
constexpr Step kAnyStep{~std::size_t{0}, ~std::size_t{0}};

// A point one thread reached.
struct Event {
  Thread thread;
  Point point;
  Step step;
  bool operator==(const Event&) const = default;
  bool Matches(const Event& e) const {
    return thread == e.thread && point == e.point && (step == kAnyStep || step == e.step);
  }
};

Event Writer(Point point, std::size_t segment = 0, std::size_t piece = 0) {
  return {Thread::kWriter, point, {segment, piece}};
}
Event Helper(Point point, std::size_t segment = 0, std::size_t piece = 0) {
  return {Thread::kHelper, point, {segment, piece}};
}
// The same of helper `i` (0 is Helper's).
Event HelperN(int i, Point point, std::size_t segment = 0, std::size_t piece = 0) {
  return {PipelineHelper(i), point, {segment, piece}};
}

std::string Describe(const Event& e) {
  static const char* const kPoints[] = {"started", "claimed", "sieved", "took",
                                        "formed",  "wrote",   "waiting"};
  return (e.thread == Thread::kWriter
              ? std::string("writer ")
              : "helper " + std::to_string(static_cast<int>(e.thread)) + " ") +
         kPoints[static_cast<int>(e.point)] + " " + std::to_string(e.step.segment) + "." +
         std::to_string(e.step.piece);
}

// A thread held at `at` (any step of it for kAnyStep) until another has
// reached any of `until`, or each of them when `all` is set.
struct Hold {
  Event at;
  std::vector<Event> until;
  bool all = false;
};

// Keeps every point the threads reach, in the order they reach them, and
// holds a thread where a Hold says. A hold that is never released would
// hang the test; after a minute it lets go and is named as stalled.
class Schedule final : public PipelineObserver {
 public:
  explicit Schedule(std::vector<Hold> holds) : holds_(std::move(holds)) {}

  void Reached(Thread thread, Point point, Step step) override {
    const Event event{thread, point, step};
    std::unique_lock<std::mutex> guard(lock_);
    log_.push_back(event);
    logged_.notify_all();
    for (const Hold& hold : holds_) {
      if (hold.at.Matches(event) &&
          !logged_.wait_for(guard, std::chrono::minutes(1), [&] { return Released(hold); })) {
        stalled_.push_back(Describe(event));
      }
    }
  }

  // Read once the listing is written and every thread is done.
  const std::vector<Event>& Log() const { return log_; }
  const std::vector<std::string>& Stalled() const { return stalled_; }

 private:
  bool Released(const Hold& hold) const {
    const auto logged = [&](const Event& wanted) {
      return std::any_of(log_.begin(), log_.end(),
                         [&](const Event& e) { return wanted.Matches(e); });
    };
    return hold.all ? std::all_of(hold.until.begin(), hold.until.end(), logged)
                    : std::any_of(hold.until.begin(), hold.until.end(), logged);
  }

  const std::vector<Hold> holds_;
  std::mutex lock_;
  std::condition_variable logged_;
  std::vector<Event> log_;
  std::vector<std::string> stalled_;
};

// Where in the log a point was reached, and by whom; `times` counts how
// often.
struct Reached {
  std::size_t at = 0;
  Thread by = Thread::kWriter;
  int times = 0;
};

// The log read by step: for each segment where it was claimed and sieved,
// for each piece (in the listing's order) where it was taken, formed and
// written.
struct Steps {
  std::map<std::size_t, Reached> claimed, sieved;
  std::map<std::pair<std::size_t, std::size_t>, Reached> taken, formed, written;
};

Steps StepsOf(const std::vector<Event>& log) {
  Steps steps;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const Event& e = log[i];
    const auto note = [&](Reached& r) {
      r.at = i;
      r.by = e.thread;
      ++r.times;
    };
    const std::pair<std::size_t, std::size_t> piece{e.step.segment, e.step.piece};
    switch (e.point) {
      case Point::kClaimed:
        note(steps.claimed[e.step.segment]);
        break;
      case Point::kSieved:
        note(steps.sieved[e.step.segment]);
        break;
      case Point::kTaken:
        note(steps.taken[piece]);
        break;
      case Point::kFormed:
        note(steps.formed[piece]);
        break;
      case Point::kWritten:
        note(steps.written[piece]);
        break;
      case Point::kStarted:
      case Point::kWaiting:
        break;
    }
  }
  return steps;
}

// What every order of the threads must keep: each segment claimed and
// sieved once, by one thread, into a slot whose last segment's pieces are
// all formed; each piece taken only once every segment up to its own is
// sieved (so the count before it is known), into a chunk whose piece a
// ring before is written; formed by the thread that took it; written once,
// by the writer, in order. The rings are those of `threads` threads.
void ExpectARightSchedule(const Steps& steps, std::size_t segments, int threads,
                          const std::string& where) {
  const std::size_t slots = SievedListing::SlotsFor(threads);
  const std::size_t chunks = SievedListing::ChunksFor(threads);
  ASSERT_EQ(steps.claimed.size(), segments) << where;
  ASSERT_EQ(steps.sieved.size(), segments) << where;
  for (std::size_t s = 0; s < segments; ++s) {
    const std::string at = where + ", segment " + std::to_string(s);
    const Reached& claimed = steps.claimed.at(s);
    const Reached& sieved = steps.sieved.at(s);
    EXPECT_EQ(claimed.times, 1) << at;
    EXPECT_EQ(sieved.times, 1) << at;
    EXPECT_EQ(sieved.by, claimed.by) << at << ": sieved by the thread that did not claim it";
    EXPECT_LT(claimed.at, sieved.at) << at;
    if (s >= slots) {
      const std::size_t before = s - slots;
      for (const auto& [piece, formed] : steps.formed) {
        if (piece.first == before) {
          EXPECT_LT(formed.at, claimed.at) << at << ": its slot taken before piece " << piece.second
                                           << " of segment " << before << " was formed";
        }
      }
    }
  }
  ASSERT_EQ(steps.taken.size(), steps.written.size()) << where;
  ASSERT_EQ(steps.formed.size(), steps.written.size()) << where;
  std::size_t number = 0;
  std::size_t last_written = 0;
  std::vector<std::size_t> written_at;
  for (const auto& [piece, written] : steps.written) {
    const std::string at = where + ", piece " + std::to_string(piece.second) + " of segment " +
                           std::to_string(piece.first);
    ASSERT_EQ(steps.taken.count(piece), 1U) << at;
    ASSERT_EQ(steps.formed.count(piece), 1U) << at;
    const Reached& taken = steps.taken.at(piece);
    const Reached& formed = steps.formed.at(piece);
    EXPECT_EQ(taken.times, 1) << at;
    EXPECT_EQ(formed.times, 1) << at;
    EXPECT_EQ(written.times, 1) << at;
    EXPECT_EQ(formed.by, taken.by) << at << ": formed by the thread that did not take it";
    EXPECT_EQ(written.by, Thread::kWriter) << at;
    for (std::size_t s = 0; s <= piece.first; ++s) {
      EXPECT_LT(steps.sieved.at(s).at, taken.at)
          << at << ": taken before segment " << s << " was sieved";
    }
    EXPECT_LT(taken.at, formed.at) << at;
    EXPECT_LT(formed.at, written.at) << at << ": written before it was formed";
    if (number > 0) {
      EXPECT_LT(last_written, written.at) << at << ": written out of order";
    }
    if (number >= chunks) {
      EXPECT_LT(written_at[number - chunks], taken.at)
          << at << ": its chunk taken before the piece a ring before was written";
    }
    last_written = written.at;
    written_at.push_back(written.at);
    ++number;
  }
}

bool Logged(const std::vector<Event>& log, const Event& event) {
  return std::find(log.begin(), log.end(), event) != log.end();
}

// Each order the threads can take at each hand-over, run on purpose over a
// listing of SlotsFor(2) + 3 segments of `bytes_per_segment` (the ring of
// slots wraps, on two threads and on four; the last segment is short) cut
// into pieces small enough that each segment has several and the ring of
// chunks wraps many times: the bytes and count of the one-thread writer, a
// right schedule, and the order the case asked for. Two threads take every
// order between the writer and a helper; three, those between two helpers.
void ExpectEveryOrderGivesTheSameBytes(std::size_t bytes_per_segment) {
  const std::size_t span = bytes_per_segment * kNumbersPerByte;
  const std::size_t n = (SievedListing::SlotsFor(2) + 2) * span + span / 3;
  SievedListing listing(n, bytes_per_segment);
  const std::size_t segments = WheelSieve(listing.Last() - 1, bytes_per_segment).Segments();
  ASSERT_EQ(segments, SievedListing::SlotsFor(2) + 3);
  const std::size_t width = std::to_string(listing.Last()).size();
  const ListingShape shape{width, testing::FieldsPerLine(width)};
  testing::StringChannel alone;
  const std::size_t count = listing.Write(alone, shape, 1);
  ASSERT_EQ(count, listing.Count(1));

  // The pieces each segment is cut into depend on its primes alone: a run
  // in any order tells them.
  Schedule free_run({});
  testing::StringChannel out;
  ASSERT_EQ(listing.Write(out, shape, 2, &free_run, kSmallChunk), count);
  const Steps cut = StepsOf(free_run.Log());
  const std::pair<std::size_t, std::size_t> last_piece = cut.written.rbegin()->first;
  ASSERT_EQ(last_piece.first, segments - 1);
  ASSERT_EQ(cut.written.count({0, 1}), 1U) << "the cases need two pieces in the first segment";
  // Chunks that take a whole segment however dense its primes: a piece a
  // segment.
  const std::size_t whole_segments =
      ListingFormatter::RoomForBits(bytes_per_segment, width) + ListingFormatter::RoomFor(4, width);
  const std::size_t last = segments - 1;

  using Shows = std::function<void(const std::vector<Event>& log, const Steps& steps,
                                   const std::string& where)>;
  struct Case {
    const char* order;
    std::size_t chunk;
    std::vector<Hold> holds;
    Shows shows;
    int threads = 2;
  };
  const Event helper_waits{Thread::kHelper, Point::kWaiting, kAnyStep};
  const auto any = [](int helper, Point point) {
    return Event{PipelineHelper(helper), point, kAnyStep};
  };
  // Either of two helpers taking a piece the ring of chunks of three threads
  // cannot hold before the first write: one taken once the writer wrote.
  std::vector<Event> helper_takes_after_a_write;
  for (auto piece =
           std::next(cut.written.begin(), static_cast<std::ptrdiff_t>(SievedListing::ChunksFor(3)));
       piece != cut.written.end(); ++piece) {
    for (const int helper : {0, 1}) {
      helper_takes_after_a_write.push_back(
          HelperN(helper, Point::kTaken, piece->first.first, piece->first.second));
    }
  }
  ASSERT_FALSE(helper_takes_after_a_write.empty());
  const Case kCases[] = {
      {"as they come", kSmallChunk, {}, [](const auto&, const auto&, const auto&) {}},
      {"as they come, a piece a segment",
       whole_segments,
       {},
       [&](const auto&, const Steps& steps, const std::string& where) {
         EXPECT_EQ(steps.written.size(), segments) << where;
       }},
      {"helper held from its start: the writer sieves, forms and writes alone",
       kSmallChunk,
       {{Helper(Point::kStarted), {Writer(Point::kWritten, last_piece.first, last_piece.second)}}},
       [&](const auto&, const Steps& steps, const std::string& where) {
         for (const auto& [segment, claimed] : steps.claimed) {
           EXPECT_EQ(claimed.by, Thread::kWriter) << where << ", segment " << segment;
         }
         for (const auto& [piece, taken] : steps.taken) {
           EXPECT_EQ(taken.by, Thread::kWriter)
               << where << ", piece " << piece.second << " of segment " << piece.first;
         }
       }},
      {"writer held from its start: the helper fills both rings and waits for room",
       kSmallChunk,
       {{Writer(Point::kStarted), {helper_waits}}},
       [&](const std::vector<Event>& log, const Steps& steps, const std::string& where) {
         const auto waited = static_cast<std::size_t>(
             std::find_if(log.begin(), log.end(),
                          [&](const Event& e) { return helper_waits.Matches(e); }) -
             log.begin());
         ASSERT_LT(waited, log.size()) << where << ": the helper never waited";
         for (std::size_t s = 0; s < SievedListing::SlotsFor(2); ++s) {
           EXPECT_LT(steps.sieved.at(s).at, waited) << where << ", segment " << s;
           EXPECT_EQ(steps.sieved.at(s).by, Thread::kHelper) << where << ", segment " << s;
         }
         EXPECT_GT(steps.claimed.at(SievedListing::SlotsFor(2)).at, waited) << where;
         std::size_t formed_before = 0;
         for (const auto& [piece, formed] : steps.formed) {
           formed_before += formed.at < waited ? 1 : 0;
         }
         EXPECT_EQ(formed_before, SievedListing::ChunksFor(2)) << where;
       }},
      {"writer waits for the first piece, which the helper forms, forming those after it",
       kSmallChunk,
       {{Writer(Point::kStarted), {Helper(Point::kTaken, 0, 0)}},
        {Helper(Point::kTaken, 0, 0), {Writer(Point::kWaiting, 0, 0)}}},
       [&](const std::vector<Event>& log, const Steps& steps, const std::string& where) {
         EXPECT_TRUE(Logged(log, Writer(Point::kWaiting, 0, 0))) << where;
         EXPECT_EQ(steps.formed.at({0, 1}).by, Thread::kWriter) << where;
         EXPECT_LT(steps.formed.at({0, 1}).at, steps.formed.at({0, 0}).at) << where;
       }},
      {"writer sieves the segments after the first while the helper sieves it, and waits",
       kSmallChunk,
       {{Writer(Point::kStarted), {Helper(Point::kClaimed, 0)}},
        {Helper(Point::kClaimed, 0), {Writer(Point::kWaiting, 0, 0)}}},
       [&](const std::vector<Event>& log, const Steps& steps, const std::string& where) {
         EXPECT_TRUE(Logged(log, Writer(Point::kWaiting, 0, 0))) << where;
         for (std::size_t s = 1; s < SievedListing::SlotsFor(2); ++s) {
           EXPECT_EQ(steps.sieved.at(s).by, Thread::kWriter) << where << ", segment " << s;
           EXPECT_LT(steps.sieved.at(s).at, steps.sieved.at(0).at) << where << ", segment " << s;
         }
       }},
      {"writer waits for the last segment, which the helper sieves past a wrapped ring",
       whole_segments,
       {{Writer(Point::kStarted), {Helper(Point::kClaimed, last)}},
        {Helper(Point::kClaimed, last), {Writer(Point::kWaiting, last, 0)}}},
       [&](const std::vector<Event>& log, const Steps& steps, const std::string& where) {
         EXPECT_TRUE(Logged(log, Writer(Point::kWaiting, last, 0))) << where;
         EXPECT_EQ(steps.sieved.at(last).by, Thread::kHelper) << where;
       }},
      {"three threads as they come",
       kSmallChunk,
       {},
       [](const auto&, const auto&, const auto&) {},
       3},
      {"a helper sieves a later segment first, handed over only after the earlier one",
       kSmallChunk,
       {{Writer(Point::kStarted), {any(0, Point::kSieved)}},
        {HelperN(1, Point::kStarted), {any(0, Point::kClaimed)}},
        {any(0, Point::kClaimed), {any(1, Point::kSieved)}}},
       [&](const auto&, const Steps& steps, const std::string& where) {
         EXPECT_EQ(steps.sieved.at(0).by, Thread::kHelper) << where;
         EXPECT_EQ(steps.sieved.at(1).by, PipelineHelper(1)) << where;
         EXPECT_LT(steps.sieved.at(1).at, steps.sieved.at(0).at) << where;
       },
       3},
      {"a helper forms a later piece first, which the writer writes only after the earlier one",
       kSmallChunk,
       {{Writer(Point::kStarted), {any(1, Point::kFormed)}},
        {HelperN(1, Point::kStarted), {any(0, Point::kTaken)}},
        {any(0, Point::kTaken), {any(1, Point::kFormed)}}},
       [&](const auto&, const Steps& steps, const std::string& where) {
         const auto first = std::find_if(steps.taken.begin(), steps.taken.end(), [](const auto& t) {
           return t.second.by == Thread::kHelper;
         });
         ASSERT_NE(first, steps.taken.end()) << where << ": helper 0 never formed";
         const auto held = first->first;
         bool later_first = false;
         for (const auto& [piece, formed] : steps.formed) {
           later_first = later_first || (piece > held && formed.by == PipelineHelper(1) &&
                                         formed.at < steps.formed.at(held).at);
         }
         EXPECT_TRUE(later_first) << where << ": no later piece formed before " << held.first << "."
                                  << held.second;
       },
       3},
      {"writer held from its start: both helpers fill the rings and wait, then go on as it writes",
       kSmallChunk,
       {{Writer(Point::kStarted), {any(0, Point::kWaiting), any(1, Point::kWaiting)}, true},
        // The writer takes at most one piece itself until a helper takes one
        // too: left to the race, it could write and form the rest alone
        // before a woken helper ran, and only a lost wake-up should fail.
        {{Thread::kWriter, Point::kTaken, kAnyStep}, helper_takes_after_a_write}},
       [&](const std::vector<Event>& log, const Steps& steps, const std::string& where) {
         const auto first_write = static_cast<std::size_t>(
             std::find_if(log.begin(), log.end(),
                          [](const Event& e) { return e.point == Point::kWritten; }) -
             log.begin());
         std::size_t formed_after = 0;
         for (const auto& [piece, formed] : steps.formed) {
           formed_after += formed.at > first_write && formed.by != Thread::kWriter ? 1 : 0;
         }
         EXPECT_GT(formed_after, 0U) << where << ": no helper formed once the writer wrote";
       },
       3},
  };
  for (const Case& c : kCases) {
    const std::string where =
        std::string(c.order) + ", segments of " + std::to_string(bytes_per_segment) + " bytes";
    Schedule schedule(c.holds);
    testing::StringChannel written;
    EXPECT_EQ(listing.Write(written, shape, c.threads, &schedule, c.chunk), count) << where;
    EXPECT_TRUE(testing::SameBytes(written.All(), alone.All())) << where;
    EXPECT_TRUE(schedule.Stalled().empty())
        << where << ": a hold never released, first at " << schedule.Stalled().front();
    const Steps steps = StepsOf(schedule.Log());
    ExpectARightSchedule(steps, segments, c.threads, where);
    c.shows(schedule.Log(), steps, where);
  }
}

// The orders at two sizes of segment.
TEST(SievedListing, EveryOrderOfTheThreadsGivesTheSameBytes) {
  for (const std::size_t bytes_per_segment : testing::SegmentSizes()) {
    ExpectEveryOrderGivesTheSameBytes(bytes_per_segment);
  }
}

}  // namespace
}  // namespace kx
