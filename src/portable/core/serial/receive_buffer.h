// The bytes the receive thread has read and the decoders have not consumed
// yet, each run of them with the performance-counter value of the read that
// delivered it. Owned by the serial link; fixed arrays, so nothing is
// allocated on the receive path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/journal/journal.h"

namespace orlix {

class ReceiveBuffer {
 public:
  static constexpr size_t kCapacity = 1024;

  // Bytes of one read: from `begin` (an index into the bytes handed to
  // Append, or into the buffer once held) up to the next read's begin.
  struct Read {
    size_t begin = 0;
    int64_t stamp = 0;
  };

  explicit ReceiveBuffer(Journal& journal) : journal_(journal) {}
  ReceiveBuffer(const ReceiveBuffer&) = delete;
  ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

  // Appends the bytes of one read. What does not fit is lost: the journal
  // says so, and it says so too when the buffer is filled exactly.
  void Append(const uint8_t* data, size_t count, int64_t stamp);
  // The same for the reads of one wake-up, appended as one: `reads` gives
  // where each begins in `data` (ascending, the first at 0) and its stamp.
  void Append(const uint8_t* data, size_t count, std::span<const Read> reads);

  const uint8_t* Data() const { return bytes_.data(); }
  size_t Size() const { return size_; }
  size_t Room() const { return kCapacity - size_; }
  bool Full() const { return size_ >= kCapacity; }

  // The stamp of the read that delivered the held byte at `index` (0 when
  // there is no such byte).
  int64_t StampAt(size_t index) const;
  // The held bytes by read: read k is [ReadAt(k).begin, ReadEnd(k)).
  size_t ReadCount() const { return readCount_; }
  Read ReadAt(size_t k) const { return reads_[k]; }
  size_t ReadEnd(size_t k) const { return k + 1 < readCount_ ? reads_[k + 1].begin : size_; }

  // Drops the first `count` held bytes; the rest moves to the front with
  // its stamps.
  void Consume(size_t count);
  void Clear() {
    size_ = 0;
    readCount_ = 0;
  }

  // A full buffer without one complete message (binary reports, a run of
  // NULs, a line longer than any sentence) would take no byte more: only
  // the last message start (`start`, after the first byte) it holds is
  // kept, so the next good message gets in. Returns how many were dropped.
  size_t DropToLastStart(uint8_t start);

  // Bytes lost because a read did not fit, since the buffer was made.
  uint64_t Lost() const { return lost_; }

 private:
  Journal& journal_;
  std::array<uint8_t, kCapacity> bytes_{};
  // Every held read has a byte at least, so kCapacity entries are enough.
  std::array<Read, kCapacity> reads_{};
  size_t size_ = 0;
  size_t readCount_ = 0;
  uint64_t lost_ = 0;
};

}  // namespace orlix
