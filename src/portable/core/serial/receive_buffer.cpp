/*
 * Keeps received bytes together with the stamps of the reads they arrived in, as runs of (offset,
 * stamp) sorted by offset, so that a decoder can ask when any byte came. Append adds bytes and
 * their runs. Consume removes a prefix and shifts both arrays. DropToLastStart keeps only the tail
 * from the last start byte.
 */
#include "core/serial/receive_buffer.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace orlix {

namespace {
constexpr const char* kThread = "Thread[CRF]";
}  // namespace

void ReceiveBuffer::Append(const uint8_t* data, size_t count, int64_t stamp) {
  const Read one{0, stamp};
  Append(data, count, std::span<const Read>(&one, 1));
}

void ReceiveBuffer::Append(const uint8_t* data, size_t count, std::span<const Read> reads) {
  if (count == 0) return;
  size_t taken = count;
  // Bytes beyond the capacity are counted in lost_ and the rest are kept. The trace also fires
  // when the bytes exactly fill the buffer.
  if (size_ + count >= kCapacity) {
    journal_.Trace(3, "%s:Overflow (read %d + inbuf %d = %d)", kThread, static_cast<int>(count),
                   static_cast<int>(size_), static_cast<int>(count + size_));
    taken = kCapacity - size_;
    lost_ += count - taken;
  }
  if (taken == 0) return;
  std::memcpy(bytes_.data() + size_, data, taken);
  for (const Read& read : reads) {
    // Runs that begin beyond the bytes kept are dropped, so they must come in order of begin.
    if (read.begin >= taken) break;
    // Runs with the same stamp (the reads of a wake-up with an edge) are one.
    if (readCount_ > 0 && reads_[readCount_ - 1].stamp == read.stamp) continue;
    // Offsets are made absolute by adding the bytes already held.
    reads_[readCount_++] = Read{size_ + read.begin, read.stamp};
  }
  size_ += taken;
}

int64_t ReceiveBuffer::StampAt(size_t index) const {
  // An index past the bytes, or no runs at all, gives 0.
  if (index >= size_ || readCount_ == 0) return 0;
  // The last read that begins at or before `index`.
  const auto after =
      std::upper_bound(reads_.begin(), reads_.begin() + static_cast<std::ptrdiff_t>(readCount_),
                       index, [](size_t at, const Read& read) { return at < read.begin; });
  // With runs at 0 (stamp A) and 10 (stamp B), index 9 gives A and index 10 gives B.
  return std::prev(after)->stamp;
}

void ReceiveBuffer::Consume(size_t count) {
  if (count >= size_) {
    Clear();
    return;
  }
  if (count == 0) return;
  size_ -= count;
  std::memmove(bytes_.data(), bytes_.data() + count, size_);
  // The read holding the new first byte is the first one kept; it begins at 0.
  size_t first = 0;
  while (first + 1 < readCount_ && reads_[first + 1].begin <= count) ++first;
  size_t kept = 0;
  for (size_t k = first; k < readCount_; ++k) {
    reads_[kept++] = Read{k == first ? 0 : reads_[k].begin - count, reads_[k].stamp};
  }
  readCount_ = kept;
}

size_t ReceiveBuffer::DropToLastStart(uint8_t start) {
  size_t keepFrom = size_;
  // Stops above index 0, so a start byte found only at 0, or none at all, leaves keepFrom at size_
  // and everything is dropped.
  for (size_t i = size_; i-- > 1;) {
    if (bytes_[i] == start) {
      keepFrom = i;
      break;
    }
  }
  journal_.Trace(3, "%s:no sentence in a full buffer, %d bytes dropped", kThread,
                 static_cast<int>(keepFrom));
  Consume(keepFrom);
  return keepFrom;
}

}  // namespace orlix
