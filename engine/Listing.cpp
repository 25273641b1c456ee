#include "Listing.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "ByteScan.h"

namespace kx {
namespace {

// Four-digit groups "0000" to "9999", so a number becomes text without a
// division per digit.
struct DigitGroups {
  char text[10000][4];
  constexpr DigitGroups() : text() {
    for (int i = 0; i < 10000; ++i) {
      text[i][0] = static_cast<char>('0' + i / 1000);
      text[i][1] = static_cast<char>('0' + i / 100 % 10);
      text[i][2] = static_cast<char>('0' + i / 10 % 10);
      text[i][3] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitGroups kDigitGroups;

// Writes k right-aligned in `width` characters at `at`; returns the end.
char* PutField(char* at, std::size_t k, std::size_t width) {
  char digits[16];
  const auto converted = std::to_chars(digits, digits + sizeof(digits), k);
  const auto length = static_cast<std::size_t>(converted.ptr - digits);
  if (length < width) {
    std::memset(at, ' ', width - length);
    at += width - length;
  }
  std::memcpy(at, digits, length);
  return at + length;
}

// Entries looked at per call of the byte scan.
constexpr std::size_t kScanWords = 16;

// Forms listing text: each number with ", " and a line end after every full
// line. Numbers from 10000 up are a run of leading characters (blanks and the
// digits above the last four), the same for 10000 numbers in a row, and a
// four-digit group; the lead is kept in a 16-byte template with ", " behind
// the group, so a field is two stores. Writes up to 16 bytes past a field.
class ListingFormatter {
 public:
  ListingFormatter(ListingShape shape, std::size_t column)
      : width_(shape.width),
        per_line_(shape.per_line),
        group_at_(shape.width >= 4 ? shape.width - 4 : 0),
        column_(column) {}

  // Forms the marked entries of [from, to) at `at`; returns the end.
  char* Format(const std::uint8_t* s, std::size_t from, std::size_t to, char* at) {
    // The state lives in locals while the text is formed: every store through
    // `at` could otherwise alias the members and force them to be reloaded.
    const std::size_t width = width_;
    const std::size_t per_line = per_line_;
    const std::size_t group_at = group_at_;
    std::size_t column = column_;
    std::size_t lead_base = lead_base_;
    std::size_t lead_end = lead_end_;
    std::uint64_t lead[2];
    std::memcpy(lead, lead_, sizeof(lead));

    const auto field = [&](std::size_t k) {
      if (k >= lead_end) {
        if (k < 10000 || width < 5) {
          at = PutField(at, k, width);
          *at++ = ',';
          *at++ = ' ';
          if (++column == per_line) {
            column = 0;
            *at++ = '\r';
            *at++ = '\n';
          }
          return;
        }
        lead_base = k / 10000 * 10000;
        lead_end = lead_base + 10000;
        char text[16];
        std::memset(text, ' ', sizeof(text));
        PutField(text, k / 10000, group_at);
        text[width] = ',';
        text[width + 1] = ' ';
        std::memcpy(lead, text, sizeof(lead));
      }
      std::memcpy(at, lead, sizeof(lead));
      std::memcpy(at + group_at, kDigitGroups.text[k - lead_base], 4);
      at += width + 2;
      if (++column == per_line) {
        column = 0;
        *at++ = '\r';
        *at++ = '\n';
      }
    };

    std::size_t k = from;
    std::uint64_t masks[kScanWords];
    while (k + 64 <= to) {
      const std::size_t words = std::min(kScanWords, (to - k) / 64);
      scan::MarkedMasks(s + k, words, masks);
      for (std::size_t w = 0; w < words; ++w, k += 64) {
        for (std::uint64_t mask = masks[w]; mask != 0; mask &= mask - 1) {
          field(k + static_cast<std::size_t>(std::countr_zero(mask)));
        }
      }
    }
    for (; k < to; ++k) {
      if (s[k] != 0) {
        field(k);
      }
    }

    column_ = column;
    lead_base_ = lead_base;
    lead_end_ = lead_end;
    std::memcpy(lead_, lead, sizeof(lead));
    return at;
  }

 private:
  std::size_t width_;
  std::size_t per_line_;
  std::size_t group_at_;
  std::size_t column_;  // numbers already on the current line
  char lead_[16] = {};
  std::size_t lead_base_ = 0;
  std::size_t lead_end_ = 0;  // the lead holds for k < lead_end_
};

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
// Entries scanned between two looks at the buffer, and the room they can
// take at most: every entry marked, each a field of up to 9 characters with
// its separator and a line end, plus the slack of the 16-byte stores.
constexpr std::size_t kStride = 1024;
constexpr std::size_t StrideRoom(std::size_t stride) {
  return stride * 16 + 64;
}
// The stride when no buffer can be had from the heap: its buffer lives on
// the stack, which may be small, so it is kept to a few KiB.
constexpr std::size_t kFallbackStride = 64;

// The bulk listing on this thread alone, from s[1] up to (not including)
// the last marked entry, into `begin` (`size` bytes, at least two strides'
// room), `stride` entries at a time.
void FormatAndWrite(OutputChannel& out, const std::uint8_t* s, std::size_t last, ListingShape shape,
                    char* begin, std::size_t size, std::size_t stride) {
  char* const flush_at = begin + size - StrideRoom(stride);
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
  const std::size_t size =
      std::min(kListingChunk, (last + 2) * (shape.width + 4) + StrideRoom(kStride) * 2);
  const std::unique_ptr<char[]> chunk(new (std::nothrow) char[size]);
  if (chunk != nullptr) {
    FormatAndWrite(out, s, last, shape, chunk.get(), size, kStride);
    return;
  }
  // Without the chunk: the same bytes, handed over in smaller pieces.
  char small[StrideRoom(kFallbackStride) * 2];
  FormatAndWrite(out, s, last, shape, small, sizeof(small), kFallbackStride);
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
