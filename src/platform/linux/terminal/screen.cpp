/*
 * Drawing helpers for the terminal views. Attributes and ColourWord turn colours and status icons
 * into curses attributes and words. ToUtf8 converts engine text to UTF-8, Fit cuts it to a column
 * count, and Put draws the cut text at a position with the given attributes.
 */
#include "platform/linux/terminal/screen.h"

#include <poll.h>
#include <unistd.h>

namespace orlix {

int Attributes(Colour colour) {
  // Without colour support, every non-default colour falls back to bold, so highlighted values
  // still stand out.
  if (!has_colors()) return colour == Colour::kDefault ? A_NORMAL : A_BOLD;
  switch (colour) {
    case Colour::kGreen:
      return COLOR_PAIR(kPairGreen) | A_BOLD;
    case Colour::kAmber:
      return COLOR_PAIR(kPairAmber) | A_BOLD;
    case Colour::kRed:
      return COLOR_PAIR(kPairRed) | A_BOLD;
    case Colour::kGrey:
      return COLOR_PAIR(kPairGrey);
    case Colour::kNavy:
      return COLOR_PAIR(kPairNavy) | A_BOLD;
    default:
      return A_NORMAL;
  }
}

const char* ColourWord(int icon) {
  switch (icon) {
    case kIconSynchronized:
      return "green";
    case kIconWaiting:
      return "amber";
    case kIconNoGnss:
      return "red";
    default:
      return "grey";
  }
}

std::string ToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Each byte from 0x80 up becomes the two-byte UTF-8 form of the code point with the same
      // value, so 0xB0 gives 0xC2 0xB0.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Fit(const std::string& text, int columns) {
  if (columns <= 0) return {};
  std::string out;
  int used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Only lead bytes take a column; continuation bytes (10xxxxxx) stay with their character, so a
    // cut never splits one. For example, "°C" (C2 B0 43) fitted to 1 column keeps C2 B0.
    if ((c & 0xC0) != 0x80) {
      if (used == columns) break;
      ++used;
    }
    out += text[i];
  }
  return out;
}

void Put(int y, int x, const std::string& text, int attributes, int width) {
  // A negative width means the rest of the line from x.
  if (width < 0) width = COLS - x;
  attron(attributes);
  mvaddstr(y, x, Fit(text, width).c_str());
  attroff(attributes);
}

int ValueAttributes(const ControlState& state) {
  return state.enabled ? A_BOLD : A_DIM;
}

bool TerminalGone() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  // A zero timeout makes poll return at once, and a failed poll counts as a live terminal.
  if (poll(&input, 1, 0) < 0) return false;
  return (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace orlix
