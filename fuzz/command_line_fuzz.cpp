// Any words as the Linux program's command line, and any text as the
// Windows program's: each parses to a valid choice or gives the documented
// error.
//  - Linux: either the options are valid (a run length that is positive
//    and at most 1e7 s when given; --fast only with --simulate; --service
//    implies --no-gui; no error text), or the run ends at once with exit
//    status 0 after --help / --version, or 2 with exactly one line
//    "orlix: ..." on the error output.
//  - Windows: empty, "-nogui" and "-remove" are their own modes; anything
//    else only asks for the configuration.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/startup.h"
#include "platform/linux/command_line.h"

namespace {

[[noreturn]] void Fail() {
  __builtin_trap();
}

// The words of the input: separated by NUL bytes; a few known options are
// more likely than random words, so that the fuzzer meets their values.
std::vector<std::string> Words(const uint8_t* data, size_t size) {
  static const char* const kKnown[] = {"--help",     "-h",           "--version", "--simulate",
                                       "--no-gui",   "--fast",       "--for",     "--service",
                                       "--settings", "--journal-dir"};
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = data[i];
    if (byte == 0) {
      words.push_back(word);
      word.clear();
    } else if (byte >= 0xF6) {
      word += kKnown[byte - 0xF6];
    } else {
      word += static_cast<char>(byte);
    }
  }
  words.push_back(word);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orlix;

  // The Windows command line.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const RunMode mode = ClassifyCommandLine(text);
  const RunMode expected = text.empty()        ? RunMode::kNormal
                           : text == "-nogui"  ? RunMode::kNoGui
                           : text == "-remove" ? RunMode::kRemove
                                               : RunMode::kConfigurationOnly;
  if (mode != expected) Fail();

  // The Linux command line.
  std::vector<std::string> words = Words(data, size);
  std::vector<char*> argv;
  std::string program = "orlix";
  argv.push_back(program.data());
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  static std::FILE* const nowhere = std::fopen("/dev/null", "w");
  static char errorText[128 * 1024];
  std::fill(errorText, errorText + sizeof errorText, '\0');
  std::FILE* error = fmemopen(errorText, sizeof errorText - 1, "w");
  if (error == nullptr || nowhere == nullptr) return 0;
  Options options;
  int exitCode = -1;
  const bool run = ParseOptions(static_cast<int>(argv.size() - 1), argv.data(), options, exitCode,
                                nowhere, error);
  std::fclose(error);
  const std::string message = errorText;

  if (run) {
    if (exitCode != 0 || !message.empty()) Fail();
    if (options.forSeconds >= 0 && !(options.forSeconds > 0 && options.forSeconds <= 1e7)) Fail();
    if (options.fast && !options.simulate) Fail();
    if (options.service && !options.noGui) Fail();
    return 0;
  }
  if (exitCode == 0) {
    if (!message.empty()) Fail();
    return 0;
  }
  if (exitCode != 2) Fail();
  // The documented error: a line "orlix: ...".
  if (message.rfind("orlix: ", 0) != 0 || message.back() != '\n') Fail();
  return 0;
}
