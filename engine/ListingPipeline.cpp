#include "ListingPipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "BitRuns.h"
#include "Listing.h"
#include "Platform.h"
#include "Sieve.h"

namespace kx {
namespace {

constexpr std::size_t kNone = ~std::size_t{0};
// The most primes a byte of bits stands for: one a bit.
constexpr std::size_t kMostPrimesPerByte = 8;
// A cache line: the chunks start on one.
constexpr std::size_t kLine = 64;

// A chunk of text: with four of them, no more pages than the one thread's
// chunk of 1 MiB takes (a page's first touch costs a fault, a good share of
// a run at 10^7), and large enough that each piece (half a chunk or more,
// but for a short last segment) goes to the device without a copy.
constexpr std::size_t kChunkBytes = std::size_t{1} << 18;

// The most bytes the text of `fields` fields takes, the formatter's slack
// included, wherever on its line the first of them falls.
constexpr std::size_t TextRoom(std::size_t fields, ListingShape shape) {
  return fields * (shape.width + 2) + 2 * (fields / shape.per_line + 1) + ListingFormatter::kSlack;
}

// Where a segment of `length` bytes of bits is cut into `parts` parts of
// about equal length in whole scans: part j is [Cut(j), Cut(j + 1)), and
// none is longer than (length + parts - 1) / parts + kScanBytes.
constexpr std::size_t Cut(std::size_t length, std::size_t parts, std::size_t j) {
  return j == parts ? length : length * j / parts / scan::kScanBytes * scan::kScanBytes;
}

// A piece of a segment's text: the primes of bytes [begin, end) of its
// bits, formed into one chunk.
struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t fields = 0;  // its numbers, those below the wheel included
  std::size_t column = 0;  // the field its first number takes on its line
};

// A slot of the ring of sieved segments.
struct Slot {
  std::size_t segment = kNone;  // the segment it holds; kNone: free
  bool sieved = false;          // its bits and its pieces are there
  std::size_t pieces = 0;       // the pieces its text is cut into
  std::size_t unformed = 0;     // of those, not formed yet, once handed over
};

// A chunk of the ring of formed text.
struct Chunk {
  PipelineStep piece{};    // the piece it holds, from when it is taken
  std::size_t length = 0;  // the bytes of its text, once formed
  bool formed = false;     // formed and not yet written
};

// The listing on two threads or more: the calling thread and one helper or
// several. Each segment is sieved whole into a ring of slots
// (SievedListing::SlotsFor) and cut into pieces whose text fits a chunk;
// each piece is formed into a chunk of a ring of chunks (ChunksFor); the
// calling thread writes the chunks in order. A piece's text starts where
// the text before it ends on its line, in the column the count of the
// primes before it gives (FormSegmentPart): so once that count is known,
// which it is as soon as every segment up to the piece's own is sieved, any
// thread may form any piece, in any order.
//
// Who does what. A helper sieves while the ring of slots has room and
// forms pieces otherwise; the calling thread writes each piece as soon as
// it is formed, forms pieces while it has nothing to write, and sieves only
// when there is nothing to form. Into a file or a pipe the system's copy
// keeps the calling thread busy and overlaps the helpers' sieving and
// forming; into /dev/null, where a write costs nothing, every thread forms,
// and on two threads the run takes about half the work of one. Why so,
// measured at 2^28 (-q) on a virtual machine with two AMD EPYC (Zen 3)
// processors, AVX2 but no AVX-512, medians of interleaved rounds:
// - the work: sieving took 30.6 ms of one processor, sieving and forming
//   83.4 (BM_CountPrimes and BM_SievedListing/1 on processor 0), so
//   forming, 53 ms, cost more than the whole sieve (on a Zen 5 with
//   AVX-512 about 20 ms against 17.5). With the AVX2 bit scan and segments
//   as large as the first-level cache it is 24.6 and 50.8: forming, 26 ms,
//   costs as much as the sieve, so neither thread can be left to one of
//   them alone;
// - the former schedule, in which the helper only sieved and the calling
//   thread formed and wrote everything, left the calling thread with the
//   larger share: 48.8 ms into /dev/null, 94.6 into a file, 90.5 into a
//   pipe (31 rounds, load 0.4 to 1.3); against it this one took 0.84,
//   0.74 and 0.80. Into /dev/null its 75 ms of processor time split
//   evenly would take 0.77; before the threads share anything the run
//   spends 0.6 to 1 ms on its tables, and on this virtual machine the
//   helper takes its first step 0.1 to 2.4 ms after it is started. With
//   the AVX2 bit scan the two threads carry about the same processor time
//   into /dev/null (perf: the calling thread 31 to 40 ms, forming most of
//   it; the helper 28 to 33, sieving most of it). On a Zen 5 with the
//   AVX-512 bit scan forming is cheap enough that the former schedule was
//   nearly balanced already: into /dev/null it took 28.2 ms on 1.53
//   processors (43.0 ms of processor time), this one 27.8 on 1.78 (49.6;
//   perf stat, 30 runs each), so there a shorter run needs cheaper forming,
//   not another schedule;
// - the helper forming each segment it sieves before it sieves the next,
//   the calling thread sieving and forming the next segment whenever it
//   would wait (which makes both threads place their crossings anew): 0.86,
//   0.73 and 0.77, but 3% more processor time into /dev/null, and against
//   this one 1.024, 1.017 and 1.012 (31 rounds of the two alone);
// - the calling thread only writing, the helper sieving and forming all:
//   1.65, 0.84 and 0.94;
// - chunks of 1 MiB instead of 256 KiB: the same at 2^28 but 1144 page
//   faults instead of 457 at 10^7, and 8.2 ms of processor time instead of
//   6.5 (the former schedule: 388, 5.7);
// - where the helper starts and where the buffers lie, on the Zen 5 virtual
//   machine: a thread started beside its busy creator ran only 2.7 to 3.9
//   ms later, once the system moved it to the idle processor; started on
//   the other processor (StartThreadElsewhere) it runs after 0.15 ms. A 4
//   KiB page first touched cost 8 us there, so the 1.4 MiB of slots and
//   chunks cost 2 ms in faults; on one large page (AllocateWorkingPages)
//   0.1 to 0.15 ms. Together, kx 2^28 -q into /dev/null took 20.4 ms
//   instead of 26.2 (145 page faults instead of 496; perf stat, 30 runs),
//   and against the commit before, 0.82 into /dev/null, 0.90 into a file
//   and a pipe, 0.56 to 0.65 at 10^7 (bench/ab.sh WHOLE=1, 7 rounds);
//   chunks of 32 KiB instead of 256 KiB, which a processor's first-level
//   cache holds, were 1.06 slower on one thread and on two.
// More helpers where the processors and the listing's length pay for them
// (SieveThreadsFor: from 2^23 numbers a thread, six threads at most), each
// sieving with a copy of this thread's crossings, so each places them anew
// for a segment that does not follow its last; but only where the bytes
// are discarded (ThreadsFor). Measured on a virtual machine with 15 AMD
// EPYC (Zen 5) processors, AVX-512, 48 KiB segments, medians of 15 to 31
// interleaved rounds:
// - kx 2^28 -q into /dev/null against two threads: three 0.89, four 0.71,
//   five 0.63, six 0.62 to 0.70, eight 0.62; against one thread at 10^7 two
//   0.86, three 0.89, four 0.93, at 2^25 four 0.69, at 2^26 four and six
//   0.61;
// - into a file or a pipe the system's copy on the calling thread bounds
//   the run from two threads on: six took 0.98 to 1.07 of the wall time of
//   two and 1.3 times their processor time, the helpers waking for a piece
//   or two and waiting again; so there the listing keeps to two;
// - rings that grow with the threads (SlotsFor, ChunksFor): with the two
//   threads' eight slots and four chunks, six threads took 1.68 of the time
//   they take with twelve and eight, waiting for room; three slots and two
//   chunks a thread were no faster (0.97, within the noise);
// - a change waking only a thread that may act on it (Announce): when every
//   change woke every waiting thread, eight threads into a pipe made 10,000
//   context switches and took 1.4 of the time of two; the writer waking a
//   helper only once half the ring of chunks is free took 0.90 of the time
//   into a file of its waking one after every write (six threads);
// - into a pipe (a reader copying it out as fast as it can, 15-processor
//   Zen 5 machine) perf found the calling thread 35% of its time waiting
//   on the pipe's own lock while the reader copied, 18% copying into the
//   pipe, about 20% in the system taking and accounting the pipe's pages,
//   and 6% forming: the pipe, not the schedule, bounds that run. Left to
//   write only, forming nothing unless a helper waited, it took 1.18 of
//   the time (15 rounds); eight chunks instead of four took 1.06, waking
//   a helper after every write 1.03, and both 1.08.
//
// Why the schedule is right:
// - every segment is claimed for sieving once, in order (next_sieve_), into
//   slot s % slot_count_ only once that slot is free: every piece of the
//   segment before it in that slot is formed, so no bits are overwritten
//   before they are read;
// - a sieved segment is handed over (published_) only after every segment
//   before it, so the count of the primes before each of its pieces, and
//   with it the column each starts in, is that of the one-thread text;
// - every piece is claimed for forming once, in order (next_form_), into
//   chunk p % chunk_count_ only while p < written_ + chunk_count_, so the
//   piece a ring before it is written; only the calling thread writes, in
//   order, and puts the last number and its full stop after the last piece;
// - every change is announced (Announce): it wakes the calling thread if
//   that waits and may now act, and one waiting helper if a helper may now
//   take a step; a thread that takes a step announces again, so while
//   steps are left and helpers wait, one of them is woken, and once every
//   segment and every piece is taken, all of them, to end;
// - the calling thread waits only while a helper is in the middle of a
//   step, which ends without waiting and is announced: when its next piece
//   is taken and not formed (a helper forms it), or not handed over while
//   nothing can be formed (helpers sieve that piece's segment or one before
//   it: were one of those not taken, its slot would be free, since every
//   piece before it is written, and the calling thread would sieve it).
//   Alone it never waits, so it finishes even if no helper started; and a
//   helper, which waits only for steps of the others, ends once every
//   segment is handed over and every piece taken.
// An observer, where one is given, hears of each step (see PipelinePoint)
// with the lock released; without one a step costs one test of a pointer.
class Pipeline {
 public:
  // On `threads` threads: this one and threads - 1 helpers.
  Pipeline(const WheelSieve& sieve, ListingShape shape, int threads, PipelineObserver* observer)
      : sieve_(sieve),
        shape_(shape),
        segments_(sieve.Segments()),
        slot_bytes_(std::min(sieve.BytesPerSegment(), sieve.Bytes())),
        helpers_(std::max(threads, 2) - 1),
        slot_count_(SievedListing::SlotsFor(threads)),
        chunk_count_(SievedListing::ChunksFor(threads)),
        observer_(observer) {}

  // Takes the slots, the chunks (of `chunk_bytes`, or as large as the
  // listing needs, kChunkBytes at most, for 0) and the table of pieces;
  // false when they cannot be had.
  bool Prepare(std::size_t chunk_bytes) {
    // A chunk holds the text of a piece and, after the last one, the
    // listing's last number; at the least that of two scans of bits, so
    // that any segment can be cut.
    const std::size_t last_field = ListingFormatter::RoomFor(1, shape_.width);
    chunk_size_ = std::max(
        chunk_bytes != 0 ? chunk_bytes
                         : std::min(kChunkBytes, ListingChunk::SizeFor(sieve_, shape_)),
        TextRoom(kMostPrimesPerByte * 2 * scan::kScanBytes + std::size(kPrimesBelowTheWheel),
                 shape_) +
            last_field);
    room_ = chunk_size_ - last_field;
    most_pieces_ = 1;
    while (!AlwaysFits(slot_bytes_, most_pieces_)) {
      ++most_pieces_;
    }
    // The slots and the chunks are written through at once, so they share
    // pages the system may make large: at 2^28 one fault instead of 350.
    const std::size_t bits_bytes = (slot_count_ * slot_bytes_ + kLine - 1) / kLine * kLine;
    pages_ = HeldPages(AllocateWorkingPages(bits_bytes + chunk_count_ * chunk_size_));
    pieces_.reset(new (std::nothrow) Piece[slot_count_ * most_pieces_]);
    slots_.reset(new (std::nothrow) Slot[slot_count_]);
    chunks_.reset(new (std::nothrow) Chunk[chunk_count_]);
    if (pages_.Memory() == nullptr || pieces_ == nullptr || slots_ == nullptr ||
        chunks_ == nullptr) {
      return false;
    }
    bits_ = static_cast<std::uint8_t*>(pages_.Memory());
    text_ = static_cast<char*>(pages_.Memory()) + bits_bytes;
    return true;
  }

  // Writes the whole listing, `last` after it, and flushes; returns how
  // many primes it listed.
  std::size_t Run(OutputChannel& out, WheelSieve::WorkingMemory& own, std::size_t last) {
    // A helper sieves into the slots, never into a working memory's own
    // room for bits: it takes only a copy of this thread's crossings, which
    // stand ready where those do.
    struct Helper {
      WheelSieve::WorkingMemory memory;
      std::thread thread;
    };
    std::vector<Helper> helpers;
    try {
      helpers.reserve(static_cast<std::size_t>(helpers_));
      for (int i = 0; i < helpers_; ++i) {
        Helper& helper = helpers.emplace_back();
        helper.memory.crossings = own.crossings;
        helper.memory.segment = own.segment;
        helper.thread = StartThreadElsewhere(
            [this, &helper, i] { HelperLoop(helper.memory, PipelineHelper(i)); }, i);
      }
    } catch (const std::bad_alloc&) {
      // No further thread: those already running and this one do its share.
    } catch (const std::system_error&) {
    }
    Report(PipelineThread::kWriter, PipelinePoint::kStarted, {0, 0});
    std::size_t listed = 0;
    {
      std::unique_lock<std::mutex> guard(lock_);
      PipelineStep reported{kNone, kNone};
      while (!AllWritten()) {
        if (NextIsFormed()) {
          WriteNext(guard, out, last);
        } else if (CanForm()) {
          FormNext(guard, PipelineThread::kWriter);
        } else if (CanSieve()) {
          SieveNext(guard, own, PipelineThread::kWriter);
        } else {
          WaitOrReportWaiting(guard, PipelineThread::kWriter, NextToWrite(), reported);
        }
      }
      listed = fields_before_ + 1;
    }
    for (Helper& helper : helpers) {
      if (helper.thread.joinable()) {
        helper.thread.join();
      }
    }
    out.Flush();
    return listed;
  }

 private:
  std::uint8_t* Bits(std::size_t slot) const { return bits_ + slot * slot_bytes_; }
  char* Text(std::size_t chunk) const { return text_ + chunk * chunk_size_; }
  Piece* PiecesOf(std::size_t slot) const { return pieces_.get() + slot * most_pieces_; }

  // True when every part of any segment of at most `length` bytes cut into
  // `parts` fits a chunk, however dense its primes.
  bool AlwaysFits(std::size_t length, std::size_t parts) const {
    const std::size_t longest = (length + parts - 1) / parts + scan::kScanBytes;
    return TextRoom(kMostPrimesPerByte * longest + std::size(kPrimesBelowTheWheel), shape_) <=
           room_;
  }

  // Under the lock, each of these:
  bool AllWritten() const { return published_ == segments_ && written_ == pieces_published_; }
  bool NextIsFormed() const {
    return written_ < next_form_ && chunks_[written_ % chunk_count_].formed;
  }
  bool CanForm() const {
    return next_form_ < pieces_published_ && next_form_ < written_ + chunk_count_;
  }
  bool CanSieve() const {
    return next_sieve_ < segments_ && slots_[next_sieve_ % slot_count_].segment == kNone;
  }
  // The piece the calling thread writes next.
  PipelineStep NextToWrite() const {
    return written_ < next_form_ ? chunks_[written_ % chunk_count_].piece
                                 : PipelineStep{form_segment_, form_piece_};
  }

  // Tells the observer, if there is one, that `thread` reached `point`.
  void Report(PipelineThread thread, PipelinePoint point, PipelineStep step) const {
    if (observer_ != nullptr) {
      observer_->Reached(thread, point, step);
    }
  }

  // True when the writer may take a step, or is done.
  bool WriterMayAct() const { return NextIsFormed() || CanForm() || CanSieve() || AllWritten(); }
  // True when every segment is taken and every piece: the helpers are done.
  bool HelpersAreDone() const {
    return next_sieve_ == segments_ && published_ == segments_ && next_form_ == pieces_published_;
  }

  // Under the lock, after any change of the schedule: wakes the writer if
  // it waits and may now act, and one waiting helper if there is a step a
  // helper may take (every one once there is none left). A thread that
  // takes a step announces again, so a helper woken for one step wakes the
  // next while steps are left, and no helper is woken to find nothing
  // (waking all of them at every change cost more than their work; see the
  // figures above).
  //
  // `room` is the free chunks it takes to wake a helper to form: the writer
  // asks for half the ring, so that into a file or a pipe, where it writes
  // while the helpers wait for room, it wakes a helper once every few
  // writes rather than after each (a wake-up costs the waker 5 to 10 us on
  // a virtual machine, and the writer's time is the run's).
  void Announce(std::size_t room = 1) {
    if (writer_waits_ && WriterMayAct()) {
      writer_turn_.notify_one();
    }
    if (helpers_waiting_ > 0) {
      if (HelpersAreDone()) {
        helper_turn_.notify_all();
      } else if (CanSieve() || (CanForm() && written_ + chunk_count_ - next_form_ >= room)) {
        helper_turn_.notify_one();
      }
    }
  }

  // Waits until a change is announced that `thread` may act on; or, the
  // first time `thread` waits for `awaited` while an observer listens,
  // tells the observer so, with the lock released, and returns at once
  // instead: the schedule may have changed meanwhile, so the caller looks
  // again before it waits.
  void WaitOrReportWaiting(std::unique_lock<std::mutex>& guard, PipelineThread thread,
                           PipelineStep awaited, PipelineStep& reported) {
    if (observer_ == nullptr || awaited == reported) {
      if (thread == PipelineThread::kWriter) {
        writer_waits_ = true;
        writer_turn_.wait(guard);
        writer_waits_ = false;
      } else {
        ++helpers_waiting_;
        helper_turn_.wait(guard);
        --helpers_waiting_;
      }
      return;
    }
    reported = awaited;
    guard.unlock();
    observer_->Reached(thread, PipelinePoint::kWaiting, awaited);
    guard.lock();
  }

  // Cuts a sieved segment, bits[0..length) holding `primes` primes, into the
  // fewest parts of about equal length whose text fits a chunk, `extra`
  // fields (the primes below the wheel) coming before the first, into
  // `pieces`; returns how many. Counts the parts' bits only where the whole
  // segment does not fit.
  std::size_t CutIntoPieces(const std::uint8_t* bits, std::size_t length, std::size_t primes,
                            std::size_t extra, Piece* pieces) const {
    std::size_t parts =
        std::min(most_pieces_, (TextRoom(primes + extra, shape_) + room_ - 1) / room_);
    for (;; ++parts) {
      bool fit = true;
      std::size_t counted = 0;
      for (std::size_t j = 0; j < parts; ++j) {
        const std::size_t begin = Cut(length, parts, j);
        const std::size_t end = Cut(length, parts, j + 1);
        const std::size_t in_part =
            j + 1 == parts ? primes - counted
                           : runs::ChosenVariant().count_bits(bits + begin, end - begin);
        counted += in_part;
        const std::size_t fields = in_part + (j == 0 ? extra : 0);
        fit = fit && TextRoom(fields, shape_) <= room_;
        pieces[j] = {begin, end, fields, 0};
      }
      // Parts as many as the table holds always fit.
      if (fit || parts == most_pieces_) {
        return parts;
      }
    }
  }

  // Hands every sieved segment that follows those handed over to both
  // threads: numbers its pieces and sets the column each starts in.
  void Publish() {
    while (published_ < segments_) {
      Slot& slot = slots_[published_ % slot_count_];
      if (slot.segment != published_ || !slot.sieved) {
        return;
      }
      Piece* const pieces = PiecesOf(published_ % slot_count_);
      for (std::size_t i = 0; i < slot.pieces; ++i) {
        pieces[i].column = fields_before_ % shape_.per_line;
        fields_before_ += pieces[i].fields;
      }
      slot.unformed = slot.pieces;
      pieces_published_ += slot.pieces;
      ++published_;
    }
  }

  // Sieves the next segment into its slot and cuts it into pieces, with the
  // lock released while it does; then hands it over if it is next.
  void SieveNext(std::unique_lock<std::mutex>& guard, WheelSieve::WorkingMemory& memory,
                 PipelineThread thread) {
    const std::size_t segment = next_sieve_++;
    const std::size_t slot = segment % slot_count_;
    slots_[slot].segment = segment;
    slots_[slot].sieved = false;
    Announce();
    guard.unlock();
    Report(thread, PipelinePoint::kClaimed, {segment, 0});
    const std::size_t primes = sieve_.SieveSegment(segment, memory, Bits(slot));
    const std::size_t pieces =
        CutIntoPieces(Bits(slot), sieve_.SegmentBytes(segment), primes,
                      segment == 0 ? sieve_.PrimesBelowTheWheel() : 0, PiecesOf(slot));
    Report(thread, PipelinePoint::kSieved, {segment, 0});
    guard.lock();
    slots_[slot].pieces = pieces;
    slots_[slot].sieved = true;
    Publish();
    Announce();
  }

  // Forms the next piece into its chunk, with the lock released while it
  // does; frees its segment's slot once the segment's last piece is formed.
  void FormNext(std::unique_lock<std::mutex>& guard, PipelineThread thread) {
    const std::size_t number = next_form_++;
    const std::size_t slot = form_segment_ % slot_count_;
    const Piece piece = PiecesOf(slot)[form_piece_];
    Chunk& chunk = chunks_[number % chunk_count_];
    chunk.piece = {form_segment_, form_piece_};
    const PipelineStep step = chunk.piece;
    if (++form_piece_ == slots_[slot].pieces) {
      ++form_segment_;
      form_piece_ = 0;
    }
    Announce();
    guard.unlock();
    Report(thread, PipelinePoint::kTaken, step);
    char* const text = Text(number % chunk_count_);
    const char* const end = FormSegmentPart(sieve_, shape_, piece.column, step.segment, Bits(slot),
                                            piece.begin, piece.end, text);
    Report(thread, PipelinePoint::kFormed, step);
    guard.lock();
    chunk.length = static_cast<std::size_t>(end - text);
    chunk.formed = true;
    if (--slots_[slot].unformed == 0) {
      slots_[slot].segment = kNone;
    }
    Announce();
  }

  // Writes the next piece, with the lock released while it does; after the
  // last one, the listing's last number with its full stop and line end.
  void WriteNext(std::unique_lock<std::mutex>& guard, OutputChannel& out, std::size_t last) {
    Chunk& chunk = chunks_[written_ % chunk_count_];
    char* const text = Text(written_ % chunk_count_);
    const bool final = published_ == segments_ && written_ + 1 == pieces_published_;
    std::size_t length = chunk.length;
    guard.unlock();
    if (final) {
      length = static_cast<std::size_t>(PutLastField(text + length, last, shape_.width) - text);
    }
    out.Write(std::string_view(text, length));
    Report(PipelineThread::kWriter, PipelinePoint::kWritten, chunk.piece);
    guard.lock();
    chunk.formed = false;
    ++written_;
    Announce(std::max<std::size_t>(1, chunk_count_ / 2));
  }

  void HelperLoop(WheelSieve::WorkingMemory& memory, PipelineThread self) {
    Report(self, PipelinePoint::kStarted, {0, 0});
    std::unique_lock<std::mutex> guard(lock_);
    PipelineStep reported{kNone, kNone};
    for (;;) {
      if (CanSieve()) {
        SieveNext(guard, memory, self);
      } else if (CanForm()) {
        FormNext(guard, self);
      } else if (HelpersAreDone()) {
        return;
      } else {
        WaitOrReportWaiting(guard, self, {next_sieve_, 0}, reported);
      }
    }
  }

  const WheelSieve& sieve_;
  const ListingShape shape_;
  const std::size_t segments_;
  const std::size_t slot_bytes_;
  const int helpers_;
  const std::size_t slot_count_;   // the ring of sieved segments
  const std::size_t chunk_count_;  // the ring of formed text
  PipelineObserver* const observer_;
  std::size_t chunk_size_ = 0;
  std::size_t room_ = 0;  // for a piece's text in a chunk
  std::size_t most_pieces_ = 1;
  HeldPages pages_;  // the slots' bits, then the chunks
  std::uint8_t* bits_ = nullptr;
  char* text_ = nullptr;
  std::unique_ptr<Piece[]> pieces_;

  std::mutex lock_;
  std::condition_variable writer_turn_;  // the writer waits here ...
  std::condition_variable helper_turn_;  // ... the helpers here
  // Under the lock:
  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<Chunk[]> chunks_;
  std::size_t next_sieve_ = 0;        // segments taken to sieve
  std::size_t published_ = 0;         // segments handed over, in order
  std::size_t fields_before_ = 0;     // the numbers of the pieces handed over
  std::size_t pieces_published_ = 0;  // the pieces of those segments
  std::size_t next_form_ = 0;         // pieces taken to form
  std::size_t form_segment_ = 0;      // the segment of piece next_form_ ...
  std::size_t form_piece_ = 0;        // ... and its place among its pieces
  std::size_t written_ = 0;           // pieces written, in order
  bool writer_waits_ = false;
  int helpers_waiting_ = 0;
};

}  // namespace

SievedListing::SievedListing(std::size_t n)
    : SievedListing(n, WheelSieve::DefaultBytesPerSegment()) {}

SievedListing::SievedListing(std::size_t n, std::size_t bytes_per_segment)
    : last_(LargestPrimeUpTo(n)),
      sieve_(last_ - 1, bytes_per_segment),
      own_(sieve_.NewWorkingMemory()) {}

std::size_t SievedListing::Count(int threads) {
  // The sieve stops below the last prime.
  return CountPrimes(sieve_, own_, threads) + 1;
}

std::size_t SievedListing::Write(OutputChannel& out, ListingShape shape, int threads,
                                 PipelineObserver* observer, std::size_t chunk_bytes) {
  if (threads >= 2) {
    Pipeline pipeline(sieve_, shape, threads, observer);
    if (pipeline.Prepare(chunk_bytes)) {
      return pipeline.Run(out, own_, last_);
    }
  }
  return WriteListingOnOneThread(out, sieve_, own_, last_, shape);
}

}  // namespace kx
