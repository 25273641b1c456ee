#include "Listing.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "ListingFormatter.h"

namespace kx {
namespace {

// Writes the last number with "." and the closing line end at `at`.
char* FormatLast(char* at, std::size_t last, std::size_t width) {
  at = PutField(at, last, width);
  *at++ = '.';
  *at++ = '\r';
  *at++ = '\n';
  return at;
}

// Redirected output is formed in one buffer and handed over in large pieces.
constexpr std::size_t kListingChunk = std::size_t{1} << 20;
// The buffer's size when no buffer can be had from the heap: it lives on
// the stack, which may be small, so it is kept to a few KiB.
constexpr std::size_t kFallbackBuffer = 2048;

// The bulk listing on this thread alone, from s[1] up to (not including)
// the last marked entry, into `begin` (`size` bytes). Each step forms as
// many entries as half the buffer can take, all of them marked; the buffer
// is handed over once less than that is left.
void FormatAndWrite(OutputChannel& out, const std::uint8_t* s, std::size_t last, ListingShape shape,
                    char* begin, std::size_t size) {
  const std::size_t stride = std::clamp<std::size_t>(
      (size / 2 - ListingFormatter::kSlack) / (shape.width + 4), 1, ListingFormatter::kRunEntries);
  char* const flush_at = begin + size - ListingFormatter::RoomFor(stride, shape.width);
  char* at = begin;
  ListingFormatter formatter(shape, 0);
  for (std::size_t from = 1; from < last; from += stride) {
    at = formatter.Format(s, from, std::min(last, from + stride), at);
    if (at >= flush_at) {
      out.Write(std::string_view(begin, static_cast<std::size_t>(at - begin)));
      at = begin;
    }
  }
  at = FormatLast(at, last, shape.width);
  out.Write(std::string_view(begin, static_cast<std::size_t>(at - begin)));
  out.Flush();
}

// The bulk listing on one thread.
void WriteListingAtOnce(OutputChannel& out, const std::uint8_t* s, std::size_t last,
                        ListingShape shape) {
  // Never more than the listing can take, and left uninitialised, so a short
  // listing touches few pages.
  const std::size_t size = std::min(
      kListingChunk, ListingFormatter::RoomFor(last + 2, shape.width) +
                         ListingFormatter::RoomFor(ListingFormatter::kRunEntries, shape.width) * 2);
  const std::unique_ptr<char[]> chunk(new (std::nothrow) char[size]);
  if (chunk != nullptr) {
    FormatAndWrite(out, s, last, shape, chunk.get(), size);
    return;
  }
  // Without the chunk: the same bytes, handed over in smaller pieces.
  char small[kFallbackBuffer];
  FormatAndWrite(out, s, last, shape, small, sizeof(small));
}

// The bulk listing on two threads. The range is cut into segments of whole
// counted blocks, formed in a ring of buffers and written in order by this
// thread. Whichever thread is free forms the next segment, so when writing
// is cheap both form about half, and when writing is dear (a file that must
// take the bytes) the helper forms most while this thread writes. The
// per-block counts give the column each segment starts in and the exact
// room its text takes. Returns false, having written nothing, when its
// buffers or its helper thread cannot be had.
bool WriteListingInTwo(OutputChannel& out, const std::uint8_t* s, std::size_t last,
                       ListingShape shape, const std::vector<std::uint32_t>& block_counts,
                       std::size_t block) {
  constexpr std::size_t kBlocksPerSegment = 4;
  constexpr std::size_t kBuffers = 4;
  const std::size_t span = block * kBlocksPerSegment;
  const std::size_t segments = (last + span - 1) / span;
  const std::unique_ptr<std::size_t[]> first_column(new (std::nothrow) std::size_t[segments]);
  if (first_column == nullptr) {
    return false;
  }
  std::size_t room = 0;
  std::size_t marked = 0;
  for (std::size_t j = 0; j < segments; ++j) {
    first_column[j] = marked % shape.per_line;
    std::size_t in_segment = 0;
    for (std::size_t b = j * kBlocksPerSegment;
         b < std::min(block_counts.size(), (j + 1) * kBlocksPerSegment); ++b) {
      in_segment += block_counts[b];
    }
    marked += in_segment;
    room =
        std::max(room, in_segment * (shape.width + 2) + (in_segment / shape.per_line + 1) * 2 + 64);
  }

  std::unique_ptr<char[]> buffers[kBuffers];
  for (auto& buffer : buffers) {
    buffer.reset(new (std::nothrow) char[room]);
    if (buffer == nullptr) {
      return false;
    }
  }
  constexpr std::size_t kNone = ~std::size_t{0};
  std::mutex lock;
  std::condition_variable changed;
  std::size_t claimed = 0;  // segments a thread has taken to form
  std::size_t written = 0;  // segments written out, in order
  std::size_t formed[kBuffers] = {kNone, kNone, kNone, kNone};  // segment in each buffer
  std::size_t sizes[kBuffers] = {};

  // A segment's buffer is free once the segment kBuffers before it is written.
  const auto can_claim = [&] { return claimed < segments && claimed < written + kBuffers; };
  // Forms segment j (claimed under the lock) with the lock released.
  const auto form = [&](std::unique_lock<std::mutex>& guard, std::size_t j) {
    guard.unlock();
    char* const begin = buffers[j % kBuffers].get();
    ListingFormatter formatter(shape, first_column[j]);
    char* const end = formatter.Format(s, std::max<std::size_t>(1, j * span),
                                       std::min(last, (j + 1) * span), begin);
    guard.lock();
    sizes[j % kBuffers] = static_cast<std::size_t>(end - begin);
    formed[j % kBuffers] = j;
    changed.notify_all();
  };

  std::thread helper;
  try {
    helper = std::thread([&] {
      std::unique_lock<std::mutex> guard(lock);
      for (;;) {
        changed.wait(guard, [&] { return can_claim() || claimed >= segments; });
        if (claimed >= segments) {
          return;
        }
        form(guard, claimed++);
      }
    });
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }

  {
    std::unique_lock<std::mutex> guard(lock);
    while (written < segments) {
      const std::size_t slot = written % kBuffers;
      if (formed[slot] == written) {
        guard.unlock();
        out.Write(std::string_view(buffers[slot].get(), sizes[slot]));
        guard.lock();
        formed[slot] = kNone;
        ++written;
        changed.notify_all();
      } else if (can_claim()) {
        form(guard, claimed++);
      } else {
        changed.wait(guard);
      }
    }
  }
  helper.join();
  char tail[32];
  out.Write(
      std::string_view(tail, static_cast<std::size_t>(FormatLast(tail, last, shape.width) - tail)));
  out.Flush();
  return true;
}

}  // namespace

void WriteListingPieceByPiece(OutputChannel& out, const std::uint8_t* s, std::size_t n,
                              std::int32_t marked, ListingShape shape) {
  std::size_t list_index = 1;
  std::int32_t left = marked;
  char piece[32];
  for (std::size_t k = 1; k <= n; ++k) {
    if (s[k] == 0) {
      continue;
    }
    char* at = PutField(piece, k, shape.width);
    *at++ = left > 1 ? ',' : '.';
    if (left > 1) {
      *at++ = ' ';
    }
    out.Write(std::string_view(piece, static_cast<std::size_t>(at - piece)));
    out.Flush();
    if (left > 1 && list_index % shape.per_line == 0) {
      out.Write(kLineEnd);
      out.Flush();
    }
    --left;
    ++list_index;
  }
  out.Write(kLineEnd);
  out.Flush();
}

int ListingThreadsFor(std::size_t last, int processors) {
  // A second thread pays off for long listings only.
  constexpr std::size_t kThreadedListingMinimum = std::size_t{1} << 22;
  return last >= kThreadedListingMinimum && processors >= 2 ? 2 : 1;
}

void WriteListingInBulk(OutputChannel& out, const std::uint8_t* s, std::size_t last,
                        ListingShape shape, const std::vector<std::uint32_t>* block_counts,
                        std::size_t count_block, int threads) {
  if (threads >= 2 && block_counts != nullptr &&
      WriteListingInTwo(out, s, last, shape, *block_counts, count_block)) {
    return;
  }
  WriteListingAtOnce(out, s, last, shape);
}

}  // namespace kx
