/*
 * Tests how EnumeratePorts turns a PortEnumerator's list of SERIALCOMM name/data pairs into a
 * PortTable, and how RegistryPortEnumerator reads those pairs from a registry. ListedPorts returns
 * a fixed list with a chosen success flag, so each test sets exactly what EnumeratePorts sees.
 * EnumerationRig taps the journal so that logged lines can be matched word for word. In every case
 * the table starts with a "(no GNSS)" row with port number 0. Rows stop at PortTable::kCapacity
 * and long names are cut, and an unreadable map still yields that single row.
 */
#include "core/serial/port_enumeration.h"

#include <gtest/gtest.h>

#include "core/settings/document_registry.h"
#include "platform/sim/virtual_clock.h"
#include "support/memory_journal_storage.h"

namespace orlix {
namespace {

class ListedPorts : public PortEnumerator {
 public:
  bool readable = true;
  std::vector<SerialCommValue> values;
  // Copies the values even when readable is false, so a failed listing can still carry data that
  // EnumeratePorts must ignore.
  bool ListSerialComm(std::vector<SerialCommValue>& out) override {
    out = values;
    return readable;
  }
};

struct EnumerationRig {
  std::atomic<uint32_t> level{5}, maxSize{10240};
  sim::VirtualClock clock;
  test::MemoryJournalStorage storage;
  Journal journal{storage, clock, level, maxSize};
  std::vector<std::string> lines;
  EnumerationRig() {
    // The tap keeps only the message text and drops the level, so the tests below search for bare
    // strings.
    journal.SetTap([this](unsigned, std::string_view m) { lines.emplace_back(m); });
  }
};

TEST(EnumeratePorts, SerialAndUsbPortsInMapOrder) {
  EnumerationRig rig;
  ListedPorts ports;
  // Trace: Serial0 and USBSER000 give rows, the USB one labelled; ProlificSerial0 gives a plain
  // "COM5" row; the com0com pair is journalled but not listed; the empty data and the name without
  // the "\Device\" prefix are skipped.
  ports.values = {{"\\Device\\Serial0", "COM1"},
                  {"\\Device\\USBSER000", "COM7"},
                  {"\\Device\\ProlificSerial0", "COM5"},
                  {"\\Device\\com0com10", "CNCA0"},
                  {"\\Device\\Serial1", ""},
                  {"Serial2", "COM9"}};
  PortTable table;
  EnumeratePorts(ports, rig.journal, table);
  EXPECT_EQ(table.comboLines,
            (std::vector<std::string>{"(no GNSS)", "COM1", "COM7 (USB)", "COM5"}));
  // Four rows: "(no GNSS)" plus the three listed ports.
  ASSERT_EQ(table.count, 4);
  EXPECT_EQ(table.entries[0].portNumber, 0);
  EXPECT_STREQ(table.entries[2].portName, "COM7");
  EXPECT_EQ(table.entries[2].portNumber, 7);
  // serialClass is false for the USBSER000 row and true for the ProlificSerial0 row.
  EXPECT_FALSE(table.entries[2].serialClass);
  EXPECT_TRUE(table.entries[3].serialClass);
  // The com0com port shows up only in the journal, with its name lowercased.
  EXPECT_NE(std::find(rig.lines.begin(), rig.lines.end(), "Buffer 'cnca0'"), rig.lines.end());
  EXPECT_NE(std::find(rig.lines.begin(), rig.lines.end(), "Name 'COM7 (USB)' Port 7"),
            rig.lines.end());
}

TEST(EnumeratePorts, NeverMoreThanTheTableHolds) {
  EnumerationRig rig;
  ListedPorts ports;
  for (int i = 1; i <= 15; ++i)
    ports.values.push_back({"\\Device\\Serial" + std::to_string(i), "COM" + std::to_string(i)});
  ports.values.push_back({"\\Device\\Serial99", "COM12345678901234567890"});
  PortTable table;
  EnumeratePorts(ports, rig.journal, table);
  // Together these expectations put kCapacity at 10: "(no GNSS)" then COM1 through COM9, so COM10
  // onward and the long name are never reached.
  EXPECT_EQ(table.count, PortTable::kCapacity);
  EXPECT_EQ(table.comboLines.size(), static_cast<size_t>(PortTable::kCapacity));
  EXPECT_EQ(table.comboLines.back(), "COM9");

  ListedPorts longName;
  longName.values = {{"\\Device\\Serial0", "COM12345678901234567890"}};
  // The same table is reused. Row 1 holding the new port shows that EnumeratePorts refills the
  // table rather than appending to it, and the name is kept to its first 11 characters.
  EnumeratePorts(longName, rig.journal, table);
  EXPECT_STREQ(table.entries[1].portName, "COM12345678");
}

TEST(EnumeratePorts, UnreadableMapOffersOnlyNoGnss) {
  EnumerationRig rig;
  ListedPorts ports;
  ports.readable = false;
  PortTable table;
  EnumeratePorts(ports, rig.journal, table);
  // Even with nothing listed, the "(no GNSS)" row is there.
  EXPECT_EQ(table.count, 1);
  EXPECT_EQ(table.comboLines, std::vector<std::string>{"(no GNSS)"});
}

TEST(RegistryPortEnumerator, ReadsTheSerialCommKey) {
  // REGEDIT4 text with doubled backslashes, which come back as single ones in the value names, in
  // file order.
  MemoryRegistry registry(
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"
      "\"\\\\Device\\\\Serial0\"=\"COM1\"\n\"\\\\Device\\\\USBSER000\"=\"COM7\"\n");
  RegistryPortEnumerator enumerator(registry);
  std::vector<SerialCommValue> values;
  ASSERT_TRUE(enumerator.ListSerialComm(values));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, "\\Device\\Serial0");
  EXPECT_EQ(values[1].data, "COM7");

  MemoryRegistry empty;
  RegistryPortEnumerator none(empty);
  // A registry without the key makes ListSerialComm return false.
  EXPECT_FALSE(none.ListSerialComm(values));
}

}  // namespace
}  // namespace orlix
