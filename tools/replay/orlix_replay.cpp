// orlix-replay: feeds a recorded receiver byte stream to the decoders the way
// the receive thread does (reads of at most --chunk bytes and never more than
// the receive buffer has room for, one decoder pass per read) and prints what the status
// window would show after every pass that changed it.
//
//   orlix-replay [--tsip] [--chunk N] [--trace-level L] [--journal] CAPTURE
//
// --tsip replays a Trimble TSIP capture through the TSIP decoder instead of
// the NMEA scanner. The last line sums the replay up; see Usage() for its
// fields.
//
// Lines starting with "#" at the top of the capture are its header and are
// skipped. Texts are printed in UTF-8; local time is the machine's zone (TZ).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/gnss/gnss_data.h"
#include "core/gnss/nmea/nmea_scanner.h"
#include "core/gnss/tsip/tsip_decoder.h"
#include "core/gnss/tsip/tsip_status.h"
#include "core/journal/discarding_storage.h"
#include "core/journal/journal.h"
#include "core/model/status_window_link.h"
#include "core/serial/receive_buffer.h"
#include "core/settings/settings.h"
#include "platform/linux/system_clock_linux.h"
#include "seams/journal_storage.h"

namespace orlix {
namespace {

// The program's texts are in the ANSI code page (the degree sign is 0xB0);
// the terminal wants UTF-8.
std::string ToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size() + 8);
  for (char c : ansi) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

struct Options {
  bool tsip = false;
  size_t chunk = 64;
  uint32_t traceLevel = 2;
  bool journal = false;
  bool nmeaCompat = false;  // NmeaCompat 1: the older and other receivers' forms
  std::string capture;
};

// What every replayed protocol provides: a pass over one read, the record it
// fills, and its closing counts. A TSIP replay is another implementation.
class ReplayDecoder {
 public:
  virtual ~ReplayDecoder() = default;
  virtual void Read(const uint8_t* data, size_t count) = 0;
  // The most one read may take: the receive loop reads no more than fits.
  virtual size_t Room() const = 0;
  virtual std::string Summary() const = 0;
};

class NmeaReplay : public ReplayDecoder {
 public:
  NmeaReplay(Journal& journal, SystemClock& clock, Settings& settings, GnssData& gnss)
      : scanner_(NmeaScannerLinks{journal, clock, settings, gnss, window_, port_, console_,
                                  [] { return false; }}),
        clock_(clock),
        buffer_(journal) {}

  // The link's receive buffer and its overflow rule, as on a live link.
  void Read(const uint8_t* data, size_t count) override {
    buffer_.Append(data, count, clock_.PerformanceCounter());
    scanner_.Decode(buffer_);
  }
  size_t Room() const override { return buffer_.Room(); }

  std::string Summary() const override {
    const NmeaScanStats& s = scanner_.Stats();
    char line[160];
    std::snprintf(
        line, sizeof line, "SUMMARY sentences=%llu rmc_valid=%llu bad_checksum=%llu dropped=%llu",
        static_cast<unsigned long long>(s.sentences), static_cast<unsigned long long>(s.rmcValid),
        static_cast<unsigned long long>(s.badChecksums),
        static_cast<unsigned long long>(s.droppedBytes + buffer_.Lost()));
    return line;
  }

 private:
  NoStatusWindow window_;
  NullPortWriter port_;
  StandardOutput console_;
  NmeaScanner scanner_;
  SystemClock& clock_;
  ReceiveBuffer buffer_;
};

class TsipReplay : public ReplayDecoder {
 public:
  TsipReplay(Journal& journal, SystemClock& clock, GnssData& gnss)
      : decoder_(journal, clock, gnss, window_, port_, status_), clock_(clock), buffer_(journal) {}

  // The link's receive buffer and its overflow rule, as on a live link.
  void Read(const uint8_t* data, size_t count) override {
    buffer_.Append(data, count, clock_.PerformanceCounter());
    ++passes_;
    if (!decoder_.Decode(buffer_)) ++failedPasses_;
  }
  size_t Room() const override { return buffer_.Room(); }

  std::string Summary() const override {
    const TsipDecodeStats& s = decoder_.Stats();
    char line[200];
    std::snprintf(
        line, sizeof line,
        "SUMMARY reports=%llu time_valid=%llu unused=%llu dropped=%llu "
        "failed_passes=%llu/%llu",
        static_cast<unsigned long long>(s.reports), static_cast<unsigned long long>(s.timeValid),
        static_cast<unsigned long long>(s.unused),
        static_cast<unsigned long long>(s.droppedBytes + buffer_.Lost()),
        static_cast<unsigned long long>(failedPasses_), static_cast<unsigned long long>(passes_));
    return line;
  }

 private:
  NoStatusWindow window_;
  NullPortWriter port_{true};
  TsipStatus status_;
  TsipDecoder decoder_;
  SystemClock& clock_;
  ReceiveBuffer buffer_;
  uint64_t passes_ = 0;
  uint64_t failedPasses_ = 0;
};

// What the window shows, for change detection.
struct Shown {
  GnssTexts texts;
  std::vector<std::string> satLines;

  static Shown From(const GnssData& gnss) {
    Shown shown;
    shown.texts = gnss.Snapshot();
    const int count = shown.texts.satLineCount;
    for (int i = 0; i < count; ++i) shown.satLines.push_back(shown.texts.satLines[i]);
    return shown;
  }
  bool SameAs(const Shown& other) const {
    const GnssTexts& a = texts;
    const GnssTexts& b = other.texts;
    return a.utcText == b.utcText && a.localTimeText == b.localTimeText &&
           a.latitudeText == b.latitudeText && a.longitudeText == b.longitudeText &&
           a.altitudeText == b.altitudeText && a.speedText == b.speedText &&
           satLines == other.satLines;
  }
  void Print(bool fix3D) const {
    std::printf("UTC %s | LOCAL %s | LAT %s | LON %s | ALT %s | SPD %s | FIX3D %d\n",
                ToUtf8(texts.utcText).c_str(), ToUtf8(texts.localTimeText).c_str(),
                ToUtf8(texts.latitudeText).c_str(), ToUtf8(texts.longitudeText).c_str(),
                ToUtf8(texts.altitudeText).c_str(), ToUtf8(texts.speedText).c_str(), fix3D ? 1 : 0);
    for (const std::string& line : satLines) std::printf("  SAT %s\n", ToUtf8(line).c_str());
  }
};

bool ReadCapture(const std::string& path, std::string& data) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) data.append(block, got);
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

// Offset of the first byte after the "#" header lines.
size_t SkipHeader(std::string_view data) {
  size_t at = 0;
  while (at < data.size() && data[at] == '#') {
    const size_t end = data.find('\n', at);
    if (end == std::string_view::npos) return data.size();
    at = end + 1;
  }
  return at;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto number = [&](unsigned long long& value) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      value = std::strtoull(argv[++i], &end, 10);
      return end && *end == '\0';
    };
    unsigned long long value = 0;
    if (arg == "--chunk") {
      if (!number(value) || value == 0 || value > 1024) return false;
      options.chunk = static_cast<size_t>(value);
    } else if (arg == "--trace-level") {
      if (!number(value) || value > 0xFFFFFFFFull) return false;
      options.traceLevel = static_cast<uint32_t>(value);
    } else if (arg == "--journal") {
      options.journal = true;
    } else if (arg == "--tsip") {
      options.tsip = true;
    } else if (arg == "--nmea-compat") {
      options.nmeaCompat = true;
    } else if (!arg.empty() && arg[0] != '-' && options.capture.empty()) {
      options.capture = arg;
    } else {
      return false;
    }
  }
  return !options.capture.empty();
}

constexpr const char* kUsage =
    "usage: orlix-replay [--tsip] [--nmea-compat] [--chunk N (1-1024)] [--trace-level L]\n"
    "                    [--journal] CAPTURE\n"
    "\n"
    "Feeds CAPTURE to the decoders in reads of N bytes (default 64), one decoder pass\n"
    "per read, and prints the status window's texts after every pass that changed them:\n"
    "  UTC .. | LOCAL .. | LAT .. | LON .. | ALT .. | SPD .. | FIX3D 0|1, then SAT lines.\n"
    "  --tsip         the capture is Trimble TSIP (default: NMEA 0183)\n"
    "  --nmea-compat  as with the setting NmeaCompat 1: also an RMC time without decimals,\n"
    "                 a GSV without the signal identifier, the talkers BD, QZ/GQ and GI\n"
    "  --trace-level  journal level (default 2); --journal prints journal lines as J<level>\n"
    "\n"
    "The last line sums the replay up. NMEA:\n"
    "  SUMMARY sentences=S rmc_valid=R bad_checksum=B dropped=D\n"
    "    S sentences handled (checksum right), R RMC sentences taken as the time,\n"
    "    B sentences discarded for a wrong checksum, D bytes discarded outside them.\n"
    "TSIP:\n"
    "  SUMMARY reports=N time_valid=T unused=U dropped=D failed_passes=F/P\n"
    "    N complete reports framed and handled, T time reports (GPS time 0x41,\n"
    "    primary timing 0x8F-AB) that gave a UTC time, U reports (or 0x8F sub-codes)\n"
    "    the program does not use, D bytes that ended in no complete report (stray,\n"
    "    cut short, too long, or beyond the 1024-byte receive buffer), F of the P\n"
    "    passes completed no report that the program decodes (on a live link, six\n"
    "    such passes in a row end the link).\n";

int Run(const Options& options) {
  std::string data;
  if (!ReadCapture(options.capture, data)) {
    std::fprintf(stderr, "orlix-replay: cannot read %s: %s\n", options.capture.c_str(),
                 std::strerror(errno));
    return 2;
  }

  Settings settings;
  settings.TraceLevel = options.traceLevel;
  settings.NmeaCompat = options.nmeaCompat ? 1 : 0;
  std::atomic<uint32_t> journalMaxSize{10240};
  HostClock clock;
  DiscardingJournalStorage storage;  // the journal goes nowhere but the tap
  Journal journal(storage, clock, settings.TraceLevel, journalMaxSize);
  if (options.journal) {
    journal.SetTap([](unsigned level, std::string_view message) {
      std::printf("J%u %s\n", level, ToUtf8(message).c_str());
      std::fflush(stdout);
    });
  }
  GnssData gnss;
  std::unique_ptr<ReplayDecoder> decoder;
  if (options.tsip) {
    decoder = std::make_unique<TsipReplay>(journal, clock, gnss);
  } else {
    decoder = std::make_unique<NmeaReplay>(journal, clock, settings, gnss);
  }

  Shown last = Shown::From(gnss);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  for (size_t at = SkipHeader(data), count = 0; at < data.size(); at += count) {
    count = std::min({options.chunk, decoder->Room(), data.size() - at});
    decoder->Read(bytes + at, count);
    Shown now = Shown::From(gnss);
    if (!now.SameAs(last)) {
      now.Print(gnss.fix3D);
      std::fflush(stdout);
      last = std::move(now);
    }
  }
  std::printf("%s\n", decoder->Summary().c_str());
  return 0;
}

}  // namespace
}  // namespace orlix

int main(int argc, char** argv) {
  orlix::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(orlix::kUsage, stdout);
      return 0;
    }
  }
  if (!orlix::ParseOptions(argc, argv, options)) {
    std::fputs(orlix::kUsage, stderr);
    return 2;
  }
  return orlix::Run(options);
}
