#include "core/serial/receive_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/journal_rig.h"

namespace orlix {
namespace {

struct BufferRig : test::JournalRig<> {
  ReceiveBuffer buffer{journal};
  std::vector<std::string> lines;

  BufferRig() {
    settings.TraceLevel = 3;
    journal.SetTap([this](unsigned level, std::string_view message) {
      lines.push_back(std::to_string(level) + " " + std::string(message));
    });
  }
  void Read(const std::string& bytes, int64_t stamp) {
    buffer.Append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), stamp);
  }
  std::string Held() const {
    return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
  }
  // The stamp of every held byte.
  std::vector<int64_t> Stamps() const {
    std::vector<int64_t> stamps;
    for (size_t i = 0; i < buffer.Size(); ++i) stamps.push_back(buffer.StampAt(i));
    return stamps;
  }
};

// A read that does not fit keeps what fits and says so; a read that fills
// the buffer exactly is said too, with nothing lost.
TEST(ReceiveBuffer, OverflowKeepsWhatFitsAndSaysSo) {
  struct Case {
    size_t held, read;
    size_t heldAfter;
    uint64_t lost;
    const char* line;  // "" for none
  };
  const Case cases[] = {
      {0, 0, 0, 0, ""},
      {1000, 0, 1000, 0, ""},
      {1000, 23, 1023, 0, ""},
      {1000, 24, 1024, 0, "3 Thread[CRF]:Overflow (read 24 + inbuf 1000 = 1024)"},
      {1000, 100, 1024, 76, "3 Thread[CRF]:Overflow (read 100 + inbuf 1000 = 1100)"},
      {0, 1024, 1024, 0, "3 Thread[CRF]:Overflow (read 1024 + inbuf 0 = 1024)"},
      {0, 3000, 1024, 1976, "3 Thread[CRF]:Overflow (read 3000 + inbuf 0 = 3000)"},
      {1024, 5, 1024, 5, "3 Thread[CRF]:Overflow (read 5 + inbuf 1024 = 1029)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.held) + " + " + std::to_string(c.read));
    BufferRig rig;
    rig.Read(std::string(c.held, 'x'), 10);
    rig.lines.clear();
    rig.Read(std::string(c.read, 'y'), 20);
    EXPECT_EQ(rig.buffer.Size(), c.heldAfter);
    EXPECT_EQ(rig.buffer.Room(), 1024 - c.heldAfter);
    EXPECT_EQ(rig.buffer.Lost(), c.lost);
    EXPECT_EQ(rig.Held(), std::string(c.held, 'x') + std::string(c.heldAfter - c.held, 'y'));
    EXPECT_EQ(rig.lines, c.line[0] ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    if (c.heldAfter > c.held) {
      EXPECT_EQ(rig.buffer.StampAt(c.held), 20);  // the kept part of the read has its stamp
      EXPECT_EQ(rig.buffer.StampAt(c.heldAfter - 1), 20);
    }
  }
}

// A full buffer without a complete message keeps only its last message
// start after the first byte, with the stamps of the read that brought it.
TEST(ReceiveBuffer, FullBufferKeepsOnlyItsLastStart) {
  struct Case {
    std::string first, second;  // two reads that fill the buffer
    std::string kept;
    int64_t keptStamp;  // of the first kept byte
  };
  const Case cases[] = {
      {std::string(1000, '\0'), std::string(24, '\0'), "", 0},
      {std::string(512, '$'), std::string(512, '$'), "$", 2},
      {std::string(1020, 'x'), "$GPR", "$GPR", 2},
      {"$" + std::string(1000, 'x'), std::string(23, 'x'), "", 0},  // the first byte is no start
      {std::string(10, 'x') + "$ab" + std::string(987, 'x') + "$cd",
       std::string(20, 'e') + "*", "$cd" + std::string(20, 'e') + "*", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    BufferRig rig;
    rig.Read(c.first, 1);
    rig.Read(c.second, 2);
    ASSERT_TRUE(rig.buffer.Full());
    rig.lines.clear();
    const size_t dropped = rig.buffer.DropToLastStart('$');
    EXPECT_EQ(dropped, 1024 - c.kept.size());
    EXPECT_EQ(rig.Held(), c.kept);
    EXPECT_EQ(rig.lines, std::vector<std::string>{"3 Thread[CRF]:no sentence in a full buffer, " +
                                                  std::to_string(dropped) + " bytes dropped"});
    EXPECT_EQ(rig.buffer.StampAt(0), c.keptStamp);
  }
}

// Consuming a prefix moves the rest to the front with the stamps of the
// reads that brought it.
TEST(ReceiveBuffer, StampsFollowTheBytesTheyCameWith) {
  struct Case {
    size_t consumed;
    std::string held;
    std::vector<int64_t> stamps;
  };
  // Reads: "abc" at 100, "defg" at 200, "hi" at 300.
  const Case cases[] = {
      {0, "abcdefghi", {100, 100, 100, 200, 200, 200, 200, 300, 300}},
      {2, "cdefghi", {100, 200, 200, 200, 200, 300, 300}},
      {3, "defghi", {200, 200, 200, 200, 300, 300}},
      {4, "efghi", {200, 200, 200, 300, 300}},
      {7, "hi", {300, 300}},
      {8, "i", {300}},
      {9, "", {}},
      {50, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.consumed);
    BufferRig rig;
    rig.Read("abc", 100);
    rig.Read("defg", 200);
    rig.Read("hi", 300);
    rig.buffer.Consume(c.consumed);
    EXPECT_EQ(rig.Held(), c.held);
    EXPECT_EQ(rig.Stamps(), c.stamps);
    EXPECT_EQ(rig.buffer.StampAt(c.held.size()), 0);  // past the held bytes
    // A read after it comes behind with its own stamp.
    rig.Read("j", 400);
    EXPECT_EQ(rig.buffer.StampAt(c.held.size()), 400);
    EXPECT_EQ(rig.Held(), c.held + "j");
  }
}

// The reads of one wake-up, appended at once, keep their own stamps; what
// does not fit is cut from the last of them.
TEST(ReceiveBuffer, ReadsOfOneWakeUpKeepTheirStamps) {
  BufferRig rig;
  rig.Read(std::string(1015, 'x'), 1);
  const std::string bytes = "abcdefghijkl";
  const ReceiveBuffer::Read reads[] = {{0, 7}, {4, 8}, {10, 9}};
  rig.buffer.Append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), reads);
  EXPECT_EQ(rig.Held().substr(1015), "abcdefghi");
  EXPECT_EQ(rig.buffer.Lost(), 3u);
  EXPECT_EQ(rig.buffer.StampAt(1014), 1);
  EXPECT_EQ(rig.buffer.StampAt(1015), 7);
  EXPECT_EQ(rig.buffer.StampAt(1018), 7);
  EXPECT_EQ(rig.buffer.StampAt(1019), 8);
  EXPECT_EQ(rig.buffer.StampAt(1023), 8);
  // The third read was lost whole: it left no stamp behind.
  EXPECT_EQ(rig.buffer.ReadCount(), 3u);
  EXPECT_EQ(rig.buffer.ReadEnd(2), 1024u);
}

}  // namespace
}  // namespace orlix
