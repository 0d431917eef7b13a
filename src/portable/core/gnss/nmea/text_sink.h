// Where the decoders' "Syntax error" lines go: the process's standard output
// in the program, a string in tests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace orlix {

class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void Write(std::string_view text) = 0;
};

class StandardOutput : public TextSink {
 public:
  void Write(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
};

class StringSink : public TextSink {
 public:
  std::string text;
  void Write(std::string_view more) override { text.append(more); }
};

}  // namespace orlix
