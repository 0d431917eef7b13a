// Photographs of windows on the test display, their colours counted, and
// PNG files of them for people to look at; shared by the window tests.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orlix::gui {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first

  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }

  // Pixels of `area` (picture coordinates) that pass `test`.
  int Count(const RECT& area, const std::function<bool(int r, int g, int b)>& test) const;
  RECT Whole() const { return RECT{0, 0, width, height}; }
};

bool Red(int r, int g, int b);
bool Navy(int r, int g, int b);
bool Dark(int r, int g, int b);
bool Blue(int r, int g, int b);
bool Green(int r, int g, int b);

// The window with its frame, as drawn (read from the window's own surface,
// so that nothing on the screen can cover it).
Picture Photograph(HWND window);
// The same for a window of another process, which paints in its own time:
// the window is asked to repaint, and read once it had the time to.
Picture PhotographSettled(HWND window, DWORD settleMs = 800);
// A control's rectangle in the coordinates of its top-level window's picture.
RECT AreaOf(HWND window, HWND control);
// An RGB PNG with stored (uncompressed) deflate blocks: no library needed.
bool SavePng(const Picture& picture, const std::string& name);
// Delivers the thread's messages until `done` says so (or a generous limit
// passes, which only a broken window reaches).
bool PumpUntil(const std::function<bool()>& done, DWORD limitMs = 15000);

}  // namespace orlix::gui
