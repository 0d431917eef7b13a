// What every screen of the terminal front end draws with: ncurses colour
// pairs, texts cut to the screen, the engine's ANSI texts in UTF-8.
#pragma once

#include <curses.h>

#include <string>

#include "core/ui/status_model.h"

namespace orlix {

inline constexpr int kMinColumns = 80;
inline constexpr int kMinLines = 24;

enum Pair : short { kPairGreen = 1, kPairAmber, kPairRed, kPairGrey, kPairNavy, kPairLamp };

int Attributes(Colour colour);
const char* ColourWord(int icon);
// The engine's texts are in the Windows ANSI code page (the degree sign is
// 0xB0); the terminal speaks UTF-8.
std::string ToUtf8(const std::string& text);
// Cuts a UTF-8 text to a number of columns (one per character).
std::string Fit(const std::string& text, int columns);
void Put(int y, int x, const std::string& text, int attributes = A_NORMAL, int width = -1);
int ValueAttributes(const ControlState& state);
// True when the terminal has gone (the window closed, the ssh link
// dropped): ncurses then returns at once from every read, and nobody is left
// to answer.
bool TerminalGone();

}  // namespace orlix
