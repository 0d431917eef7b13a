// The Linux program's face in a terminal (ncurses): the confirmation of the
// time configuration at start, then the status view with its keys. It draws
// only what the StatusWindowModel says, and the model changes only through
// the updates the engine posts to the StatusQueue.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/app/engine.h"
#include "core/app/startup.h"
#include "core/app/status_queue.h"
#include "core/ui/port_choice.h"
#include "core/ui/status_model.h"
#include "platform/linux/port_list.h"
#include "platform/linux/serial_device_linux.h"

namespace orlix {

class TerminalFrontEnd : public ConfigurationConfirmer {
 public:
  TerminalFrontEnd(Engine& engine, StatusQueue& queue, bool simulated);
  ~TerminalFrontEnd() override;

  void SetStop(std::function<void()> stop) { stop_ = std::move(stop); }
  // What keeps pulses from coming (empty while nothing does), shown in red.
  void SetPulseProblem(std::function<std::string()> problem) { pulseProblem_ = std::move(problem); }
  // The real port: the list shows its port by path, and a choice is stored
  // by its stable name (PortDevice).
  void SetSerialDevice(LinuxSerialDevice* device) { serial_ = device; }

  // Where the options form writes (the settings file's path; empty: kept in
  // memory) and why its last write failed.
  void SetSettingsPlace(std::string place, std::function<std::string()> writeProblem) {
    settingsPlace_ = std::move(place);
    settingsWriteProblem_ = std::move(writeProblem);
  }

  bool Confirm(TimeConfiguration& shown) override;
  // The status view, until the user quits or End is called.
  void Run();
  void End() { end_ = true; }

 private:
  bool StartScreen();
  void StopScreen();
  // Applies the engine's updates and blinks the lamp; every loop that waits
  // for the user calls it, so no dialog stops the view's life.
  void Tick();
  void Draw();
  bool DrawTooSmall();
  void OnKey(int key);
  bool AskYesNo(const std::string& question);
  void ShowMessage(const std::vector<std::string>& lines);
  void ChangePort(int newPort);
  void RefreshPortList();
  // Reads the ports into the list; the port number of each entry.
  std::vector<int> ListPorts();
  void ViewJournal();
  void ToggleTimeServiceCheck();
  void ToggleStartWithSystem();
  // The options form ("o"): until Enter applied the values or Esc left it.
  void EditOptions();

  Engine& engine_;
  StatusQueue& queue_;
  bool simulated_;
  std::function<void()> stop_;
  std::function<std::string()> pulseProblem_;
  std::string settingsPlace_;
  std::function<std::string()> settingsWriteProblem_;
  LinuxSerialDevice* serial_ = nullptr;
  std::atomic<bool> end_{false};
  bool screen_ = false;
  StatusWindowModel model_;
  std::vector<PortEntry> ports_;
  size_t selectedPort_ = 0;
  std::string notice_;  // one line of feedback for the last key
  Colour lamp_ = Colour::kGrey;
  std::chrono::steady_clock::time_point nextBlink_{};
};

}  // namespace orlix
