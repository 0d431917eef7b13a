// A serial device that plays a script of port events and records what is
// written to it. With an empty script a wait blocks, as a silent port does,
// until the mask is cleared or the wait is broken.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/virtual_clock.h"
#include "seams/serial_device.h"

namespace orlix::test {

class ScriptedSerialDevice : public SerialDevice {
 public:
  struct Event {
    uint32_t advanceMs = 0;  // virtual time that passes before the event
    uint32_t mask = 0;
    std::string bytes;  // what a read then finds
    int64_t edgeCount = 0;
    uint32_t error = 0;               // the wait fails with this
    IoStage stage = IoStage::kIssue;  // ... at this step
    uint32_t readError = 0;           // the read that follows fails with this
    IoStage readStage = IoStage::kIssue;
    int edgeLevel = -1;  // the CTS level the edge reports
  };

  explicit ScriptedSerialDevice(sim::VirtualClock* clock = nullptr) : clock_(clock) {}

  void Push(Event event) {
    std::lock_guard<std::mutex> hold(lock_);
    script_.push_back(std::move(event));
    changed_.notify_all();
  }

  uint32_t openError = 0;
  uint32_t failStep = 0;  // 1 queues, 2 line state, 3 apply, 4 timeouts
  size_t readChunk = 4096;
  int64_t readTakesUs = 0;  // virtual time each read that finds bytes takes
  std::string written;
  LineSettings applied;
  int opens = 0;
  bool dtr = false;
  uint32_t handle = 0x1a4;  // what the journal shows of the open port
  int failEvent = 0;        // 1 write event, 2 read event, 3 wait event
  uint32_t eventError = 8;  // ... fails with this
  uint32_t writeError = 0;  // a write fails with this
  IoStage writeStage = IoStage::kIssue;
  uint32_t systemError = 0;  // the last error a given-up write leaves

  uint32_t HandleForJournal() const override { return open_ ? handle : kNoHandle; }
  uint32_t CreateRequestEvents(int& which) override {
    which = failEvent == 1 || failEvent == 2 ? failEvent : 0;
    return which != 0 ? eventError : 0;
  }
  uint32_t CreateWaitEvent() override { return failEvent == 3 ? eventError : 0; }
  IoStage LastFailureStage() const override { return stage_; }
  uint32_t LastSystemError() const override { return systemError; }

  std::string DevicePath(int port) override { return "COM" + std::to_string(port); }
  uint32_t Open(const std::string&) override {
    ++opens;
    if (openError != 0) return openError;
    open_ = true;
    return 0;
  }
  bool IsOpen() const override { return open_; }
  bool IsAccessDenied(uint32_t error) const override { return error == 5; }
  uint32_t SetupQueues(uint32_t, uint32_t) override { return failStep == 1 ? 87 : 0; }
  uint32_t ReadLineState() override { return failStep == 2 ? 31 : 0; }
  uint32_t ApplyLineState(const LineSettings& settings) override {
    applied = settings;
    return failStep == 3 ? 87 : 0;
  }
  void Purge() override {}
  uint32_t SetTimeouts(uint32_t) override { return failStep == 4 ? 87 : 0; }
  void SetDtr(bool on) override { dtr = on; }
  uint32_t SetEventMask(uint32_t mask) override {
    std::lock_guard<std::mutex> hold(lock_);
    mask_ = mask;
    if (mask == 0) maskCleared_ = true;
    changed_.notify_all();
    return 0;
  }

  uint32_t WaitEvent(uint32_t& mask, CtsEdge& edge) override {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return !script_.empty() || maskCleared_ || broken_; });
    if (broken_) {
      broken_ = false;
      return serialerr::kWaitBroken;
    }
    if (script_.empty()) {  // the mask was cleared: the wait completes empty
      mask = 0;
      return 0;
    }
    Event event = std::move(script_.front());
    script_.pop_front();
    if (clock_ != nullptr) clock_->Advance(int64_t{event.advanceMs} * 1000);
    if (event.error != 0) {
      stage_ = event.stage;
      return event.error;
    }
    readError_ = event.readError;
    readStage_ = event.readStage;
    mask = event.mask;
    edge = CtsEdge{event.edgeCount, event.edgeLevel};
    pending_ += event.bytes;
    return 0;
  }
  void BreakWait() override {
    std::lock_guard<std::mutex> hold(lock_);
    broken_ = true;
    changed_.notify_all();
  }
  uint32_t Read(uint8_t* buffer, size_t size, size_t& got) override {
    std::lock_guard<std::mutex> hold(lock_);
    got = 0;
    if (readError_ != 0) {
      stage_ = readStage_;
      return std::exchange(readError_, 0u);
    }
    got = std::min({size, pending_.size(), readChunk});
    std::copy_n(pending_.begin(), got, buffer);
    pending_.erase(0, got);
    if (got > 0 && clock_ != nullptr && readTakesUs != 0) clock_->Advance(readTakesUs);
    return 0;
  }
  uint32_t Write(const uint8_t* data, size_t length, size_t& put,
                 const std::atomic<bool>&) override {
    put = 0;
    if (writeError != 0) {
      stage_ = writeStage;
      return writeError;
    }
    written.append(reinterpret_cast<const char*>(data), length);
    put = length;
    return 0;
  }
  uint32_t Close() override {
    open_ = false;
    return 0;
  }

 private:
  sim::VirtualClock* clock_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Event> script_;
  std::string pending_;
  uint32_t mask_ = 0;
  bool maskCleared_ = false;
  bool broken_ = false;
  bool open_ = false;
  IoStage stage_ = IoStage::kIssue;
  uint32_t readError_ = 0;
  IoStage readStage_ = IoStage::kIssue;
};

}  // namespace orlix::test
