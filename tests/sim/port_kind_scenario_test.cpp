// The port's kind over the whole engine: the link probes the receiver's
// speed, opening the port again and again, and the journal tells a USB
// adapter's lag once; the status shows the kind, and the offset line the
// pulses' jitter.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/app/engine_test_access.h"
#include "core/app/status_queue.h"
#include "core/ui/status_model.h"
#include "support/sim_scenario.h"

namespace orlix {
namespace {

using test::Scenario;

TEST(PortKindScenario, TheKindIsToldOncePerKindAndShown) {
  struct Case {
    PortKind kind;
    std::string source;
    std::string shown;
    std::string line;  // the one line that names it
  };
  const Case cases[] = {
      {PortKind::kUsbAdapter, "ftdi_sio", "USB adapter (ftdi_sio)",
       "2 Port sim:COM3 is a USB adapter (ftdi_sio): its pulse stamps come late by a fraction of "
       "a millisecond and vary; start with PPSOffset 386000 ns and measure it (README: \"The lag "
       "of a USB adapter\")"},
      {PortKind::kUart, "\\Device\\Serial0", "UART (\\Device\\Serial0)",
       "3 Port sim:COM3 is of kind UART (\\Device\\Serial0)"},
      {PortKind::kUnknown, "", "unknown", "3 Port sim:COM3 is of kind unknown"},
  };
  for (const Case& c : cases) {
    sim::SimulationConfig config;
    config.statusQueue = true;
    Scenario scenario(config);
    sim::Simulation& sim = scenario.simulation;
    sim.serial.SetKind(c.kind, c.source);
    // The adapter's stamps late by 0 to 1 ms, evenly: their standard
    // deviation is 1000 / sqrt(12) = 288.7 us; the UART's within 2 us.
    const bool usb = c.kind == PortKind::kUsbAdapter;
    sim.serial.SetStampLatency(usb ? 1000 : 2);
    StatusQueue& queue = EngineTestAccess::statusQueue(sim.engine);
    queue.SetWindowOpen(true);
    sim.RunFor(60 * 1000000);
    EXPECT_GE(scenario.CountPrefix("2 COM3 (speed "), 2) << "the port was opened more than once";
    EXPECT_EQ(scenario.Count(c.line), 1) << c.shown;
    EXPECT_EQ(scenario.CountPrefix("2 Port "), c.kind == PortKind::kUsbAdapter ? 1 : 0);

    StatusWindowModel model;
    StatusUpdate update;
    while (queue.Take(update, std::chrono::milliseconds(0))) ApplyStatusUpdate(model, update);
    EXPECT_EQ(model.Control(control::kPortKind).text, c.shown);
    const std::string offset = model.Control(control::kClockOffset).text;
    const size_t at = offset.find(", jitter ");
    ASSERT_NE(at, std::string::npos) << offset;
    const double jitterUs = std::stod(offset.substr(at + 9));
    EXPECT_EQ(offset.substr(offset.size() - 3), " us") << offset;
    if (usb) {
      EXPECT_GT(jitterUs, 0.7 * 288.7) << offset;
      EXPECT_LT(jitterUs, 1.2 * 288.7) << offset;
    } else {
      EXPECT_LT(jitterUs, 2.0) << offset;
    }
    queue.SetWindowOpen(false);
  }
}

}  // namespace
}  // namespace orlix
