/*
 * Screen-capture helpers for GUI tests: a window is repainted and copied, frame included, into a
 * Picture of 0xRRGGBB pixels, colour predicates classify pixels, Count tallies the matches inside
 * a rectangle, and SavePng writes a picture as an uncompressed PNG. AreaOf gives a control's
 * rectangle in the same window-relative coordinates a capture uses, so it can go straight to
 * Count. PumpUntil dispatches the thread's messages until a condition holds or a time limit
 * passes.
 */
#include "support/picture.h"

#include <algorithm>
#include <cstdio>

namespace orlix::gui {

int Picture::Count(const RECT& area, const std::function<bool(int r, int g, int b)>& test) const {
  int count = 0;
  // The rectangle is clipped to the picture, so an area partly or wholly outside it counts only
  // the pixels inside, possibly none.
  for (int y = std::max<int>(0, area.top); y < std::min<int>(height, area.bottom); ++y) {
    for (int x = std::max<int>(0, area.left); x < std::min<int>(width, area.right); ++x) {
      const uint32_t p = At(x, y);
      // Red sits in bits 16-23, green in bits 8-15 and blue in bits 0-7.
      if (test((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF)) ++count;
    }
  }
  return count;
}

bool Green(int r, int g, int b) {
  // Loose ranges: e.g. (40, 180, 60) is Green, while (30, 40, 120) is Navy and not Dark, because
  // its blue is 90 or more.
  return g > 140 && r < 110 && b < 110;
}

bool Red(int r, int g, int b) {
  return r > 140 && g < 80 && b < 80;
}
bool Navy(int r, int g, int b) {
  return r < 60 && g < 60 && b > 90 && b < 200;
}
bool Dark(int r, int g, int b) {
  return r < 90 && g < 90 && b < 90;
}
bool Blue(int r, int g, int b) {
  return r < 90 && g > 60 && g < 140 && b > 150;
}

static Picture Capture(HWND window);

Picture Photograph(HWND window) {
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  return Capture(window);
}

Picture PhotographSettled(HWND window, DWORD settleMs) {
  // Without RDW_UPDATENOW the window is only invalidated; the capture waits settleMs before
  // copying.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  Sleep(settleMs);
  return Capture(window);
}

static Picture Capture(HWND window) {
  RECT frame;
  GetWindowRect(window, &frame);
  Picture picture;
  picture.width = frame.right - frame.left;
  picture.height = frame.bottom - frame.top;
  // The window DC covers the non-client frame too, matching the size taken from GetWindowRect.
  HDC source = GetWindowDC(window);
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = picture.width;
  // A negative height makes the DIB top-down, so the first row of pixels is the top row of the
  // window.
  info.bmiHeader.biHeight = -picture.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, picture.width, picture.height, source, 0, 0, SRCCOPY);
  // Makes sure GDI has finished writing into the section before its bits are read.
  GdiFlush();
  const auto* words = static_cast<const uint32_t*>(bits);
  picture.pixels.assign(words, words + static_cast<size_t>(picture.width) * picture.height);
  // Drops the top byte so that pixels compare equal to plain 0xRRGGBB values.
  for (uint32_t& p : picture.pixels) p &= 0xFFFFFF;
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, source);
  return picture;
}

RECT AreaOf(HWND window, HWND control) {
  RECT frame;
  RECT area;
  GetWindowRect(window, &frame);
  GetWindowRect(control, &area);
  // Both rectangles are in screen coordinates; subtracting the frame's corner gives the control's
  // place within a capture.
  OffsetRect(&area, -frame.left, -frame.top);
  return area;
}

static uint32_t Crc(const uint8_t* data, size_t length, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // Reflected CRC-32 as PNG chunks use; 0u - (crc & 1u) is all ones when the low bit is set and
    // zero otherwise, so the polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

bool SavePng(const Picture& picture, const std::string& name) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < picture.height; ++y) {
    // Filter type 0 (None) starts every scanline, as PNG requires.
    raw.push_back(0);
    for (int x = 0; x < picture.width; ++x) {
      const uint32_t p = picture.At(x, y);
      raw.push_back(static_cast<uint8_t>(p >> 16));
      raw.push_back(static_cast<uint8_t>(p >> 8));
      raw.push_back(static_cast<uint8_t>(p));
    }
  }
  std::vector<uint8_t> zlib{0x78, 0x01};
  // Data goes out as stored deflate blocks of at most 65535 bytes; the at == 0 test still emits
  // one empty final block for an empty picture. E.g. 300x300: rows of 901 bytes make 270300 bytes,
  // so four full blocks and a last one of 8160.
  for (size_t at = 0; at < raw.size() || at == 0;) {
    const size_t block = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + block >= raw.size();
    zlib.push_back(last ? 1 : 0);
    zlib.push_back(static_cast<uint8_t>(block));
    zlib.push_back(static_cast<uint8_t>(block >> 8));
    // Each stored block header carries the length and its ones' complement, both low byte first.
    zlib.push_back(static_cast<uint8_t>(~block));
    zlib.push_back(static_cast<uint8_t>(~block >> 8));
    zlib.insert(zlib.end(), raw.begin() + at, raw.begin() + at + block);
    at += block;
    if (last) break;
  }
  // Adler-32 of the uncompressed data closes the zlib stream, most significant byte first.
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  const uint32_t adler = (b << 16) | a;
  for (int shift = 24; shift >= 0; shift -= 8) zlib.push_back(static_cast<uint8_t>(adler >> shift));

  std::vector<uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&file](const char* kind, const std::vector<uint8_t>& data) {
    const uint32_t length = static_cast<uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
      file.push_back(static_cast<uint8_t>(length >> shift));
    std::vector<uint8_t> body(kind, kind + 4);
    body.insert(body.end(), data.begin(), data.end());
    file.insert(file.end(), body.begin(), body.end());
    // The CRC covers the chunk type and the data but not the length.
    const uint32_t crc = Crc(body.data(), body.size());
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<uint8_t>(crc >> shift));
  };
  std::vector<uint8_t> header;
  for (uint32_t v : {static_cast<uint32_t>(picture.width), static_cast<uint32_t>(picture.height)})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<uint8_t>(v >> shift));
  // Bit depth 8 and colour type 2 (RGB), then default compression, default filtering and no
  // interlace.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", header);
  chunk("IDAT", zlib);
  chunk("IEND", {});
  FILE* out = std::fopen(name.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  // Reports failure if either the write or the close fails, and the file is closed in both cases.
  return std::fclose(out) == 0 && written;
}

bool PumpUntil(const std::function<bool()>& done, DWORD limitMs) {
  const DWORD start = GetTickCount();
  while (!done()) {
    // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap; done is
    // checked first, so a condition met at the last moment still returns true.
    if (GetTickCount() - start > limitMs) return false;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    // Pauses between rounds so the wait does not spin the processor.
    Sleep(20);
  }
  return true;
}

}  // namespace orlix::gui
