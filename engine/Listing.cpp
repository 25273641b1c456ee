#include "Listing.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "ListingFormatter.h"
#include "ListingPipeline.h"

namespace kx {
namespace {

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
  at = PutLastField(at, last, shape.width);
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
  // Two threads form side by side while this one writes, in the pipeline
  // that also serves a sieve still under way (here it is done).
  if (threads >= 2 && block_counts != nullptr &&
      WriteListingInPipeline(out, {s, last, shape, block_counts->data(), count_block}, threads)) {
    return;
  }
  WriteListingAtOnce(out, s, last, shape);
}

}  // namespace kx
