#include "core/gnss/nmea/nmea_scanner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/gnss/gnss_record.h"
#include "core/gnss/nmea/nmea_fields.h"
#include "core/journal/printable.h"

namespace orlix {

using nmea::At;
using nmea::Piece;

namespace {

constexpr bool IsLineEnd(uint8_t c) {
  return c == '\r' || c == '\n';
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr uint8_t UpperAscii(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

}  // namespace

NmeaScanner::NmeaScanner(NmeaScannerLinks links)
    : links_(std::move(links)),
      journal_(links_.journal),
      gnss_(links_.gnss),
      commands_(links_.journal, links_.clock, links_.gnss, links_.writer) {
  sentenceCopy_[0] = '\0';
  latitude_.reserve(kBufferSize + 16);
  longitude_.reserve(kBufferSize + 16);
  altitude_.reserve(kBufferSize + 16);
  ReserveGnssCapacity(gnss_);
}

bool NmeaScanner::FindSentence(const uint8_t* data, int length, const uint8_t** start,
                               int* sentenceLength, int* badChecksums) {
  bool startSeen = false;
  int startIndex = 0;
  // Exclusive-or of the bytes since the last "$"; when a "*" is examined it
  // covers exactly the bytes between that "$" and the "*", because the first
  // examined "*" after a "$" either ends the search or clears startSeen.
  unsigned checksum = 0;
  int mismatches = 0;
  for (int i = 0; i < length; ++i) {
    const uint8_t c = data[i];
    if (c == '$') {
      startSeen = true;
      startIndex = i;
      checksum = 0;
      continue;
    }
    if (c == '*' && startSeen && i + 4 <= length) {
      const bool match = UpperAscii(data[i + 1]) == kHexDigits[(checksum >> 4) & 0xF] &&
                         UpperAscii(data[i + 2]) == kHexDigits[checksum & 0xF];
      if (match) {
        // The line end after the checksum belongs to the sentence only while
        // it is CR or LF: on a stream whose lines end in LF alone the next
        // byte is already the "$" of the following sentence.
        int end = i + 3;
        for (int k = 0; k < 2 && end < length && IsLineEnd(data[end]); ++k) ++end;
        *start = data + startIndex;
        *sentenceLength = end - startIndex;
        if (badChecksums) *badChecksums = mismatches;
        return true;
      }
      ++mismatches;
      startSeen = false;
      continue;
    }
    checksum ^= c;
  }
  if (badChecksums) *badChecksums = mismatches;
  return false;
}

bool NmeaScanner::Decode(ReceiveBuffer& buffer) {
  bool goodSentence = false;
  bool refreshWanted = false;
  const uint32_t scanStartTick = links_.clock.TickMs();

  while (buffer.Size() > 0) {
    const uint8_t* rxBuffer = buffer.Data();
    const int rxLength = static_cast<int>(buffer.Size());
    const uint8_t* start = nullptr;
    int length = 0;
    int mismatches = 0;
    const bool found = FindSentence(rxBuffer, rxLength, &start, &length, &mismatches);
    journal_.Trace(5, "*** NMEA Start %d From %p max %d -> %p %d", found ? 1 : 0,
                   static_cast<const void*>(rxBuffer), rxLength, static_cast<const void*>(start),
                   length);
    if (!found || length <= 0) break;

    int breakCase = 0;
    if (start == nullptr) {
      breakCase = 1;
    } else if (start < rxBuffer || start >= rxBuffer + rxLength) {
      breakCase = 2;
    } else if (length > kBufferSize) {
      breakCase = 3;
    }
    if (breakCase != 0) {
      stats_.droppedBytes += static_cast<uint64_t>(rxLength);
      buffer.Clear();
      journal_.Trace(3, "BREAK CASE %d ", breakCase);
      break;
    }
    const int offset = static_cast<int>(start - rxBuffer);
    ++stats_.sentences;
    stats_.sentenceBytes += static_cast<uint64_t>(length);
    stats_.badChecksums += static_cast<uint64_t>(mismatches);
    stats_.droppedBytes += static_cast<uint64_t>(offset);

    // The sentence as a C string: cut before its last byte that is not a line
    // end (the second checksum character), then before the last "*" of the
    // body; the decoders see what lies between "$" and "*".
    std::memcpy(sentenceCopy_, start, static_cast<size_t>(length));
    int textEnd = length - 1;
    while (textEnd > 0 && IsLineEnd(static_cast<uint8_t>(sentenceCopy_[textEnd]))) --textEnd;
    sentenceCopy_[textEnd] = '\0';
    std::string_view body(sentenceCopy_ + 1, std::strlen(sentenceCopy_ + 1));
    const size_t lastStar = body.rfind('*');
    if (lastStar != std::string_view::npos && lastStar != 0) {
      sentenceCopy_[1 + lastStar] = '\0';
      body = body.substr(0, lastStar);
    }

    sentenceStamp_ = buffer.StampAt(static_cast<size_t>(offset));
    Dispatch(body, length, goodSentence, refreshWanted);

    const int before = rxLength;
    const int remaining = rxLength - length - offset;
    if (remaining >= 0 && remaining <= kBufferSize) {
      journal_.Trace(5, "(NMEA) moving %d {%p-%p}[%d-%d])", remaining,
                     static_cast<const void*>(start), static_cast<const void*>(rxBuffer), before,
                     length);
      buffer.Consume(static_cast<size_t>(offset + length));
    } else {
      journal_.Trace(3, "(NMEA)INVALID SIZE (%d {%p-%p}[%d-%d])", remaining,
                     static_cast<const void*>(start), static_cast<const void*>(rxBuffer), before,
                     length);
      stats_.droppedBytes += static_cast<uint64_t>(before);
      buffer.Clear();
    }
  }

  if (buffer.Full()) stats_.droppedBytes += buffer.DropToLastStart('$');

  if (goodSentence) {
    gnss_.receiverSilent = false;
    gnss_.lastGoodDataTick = scanStartTick;
  }
  journal_.Trace(5, "END NMEA : REMAINING %d bytes", static_cast<int>(buffer.Size()));
  if (refreshWanted) {
    const bool resetRequested = links_.linkResetRequested && links_.linkResetRequested();
    const bool fix3D = gnss_.fix3D.load();
    if ((resetRequested || fix3D != lastFix3DShown_) && links_.window.Exists()) {
      journal_.Trace(4, "REFRESH from NMEA Fix3D %d ", fix3D ? 1 : 0);
      links_.window.EnableGnssDisplay(fix3D);
      lastFix3DShown_ = fix3D;
      if (resetRequested) {
        links_.window.ForceSatelliteListRebuild();
        lastFix3DShown_ = false;
      }
    }
    NotifyGnssUpdate(gnss_, links_.window);
  }
  return goodSentence;
}

// The talker letter stored for a sentence of the other receivers taken with
// NmeaCompat: the four constellations of the usual talkers keep their
// letters; the others carry their display letter, marked.
static int32_t CompatTalker(std::string_view talker) {
  if (talker == "BD" || talker == "GB") return 'B';
  if (talker == "QZ" || talker == "GQ") return kDisplayLetterMark | 'J';
  if (talker == "GI") return kDisplayLetterMark | 'I';
  return static_cast<unsigned char>(At(talker, 1));
}

void NmeaScanner::Dispatch(std::string_view body, int sentenceLength, bool& good, bool& refresh) {
  const char family = At(body, 0);
  const bool compat = links_.settings.NmeaCompat.load() != 0;
  if (family == 'G' || (compat && (Piece(body, 0, 2) == "BD" || Piece(body, 0, 2) == "QZ"))) {
    good = true;
    const std::string_view type = Piece(body, 2, 3);
    const int32_t talker =
        compat ? CompatTalker(Piece(body, 0, 2)) : static_cast<unsigned char>(At(body, 1));
    if (type == "GGA") {
      DecodeGga(body);
    } else if (type == "GSV") {
      DecodeGsv(body, talker);
    } else if (type == "RMC") {
      DecodeRmc(body);
    } else if (type == "VTG") {
      DecodeVtg(body);
    } else if (type == "GSA") {
      DecodeGsa(body, talker);
    } else if (type == "ZDA") {
      DecodeZda(body);
    } else {
      return;
    }
    refresh = true;
    return;
  }
  if (family == 'P') {
    const std::string_view head = Piece(body, 0, 5);
    if (head == "POLYS") {
      good = true;
      DecodePolys(body);
    } else if (head == "PRTHR") {
      good = true;
      const std::string_view subType = Piece(body, 6, 4);
      if (subType == "VERS") {
        const std::string_view version = Piece(body, 10);
        journal_.Trace(4, "Version is '%s'", Printable(version).c_str());
      } else if (subType == "DYNA") {
        DecodeDynamicMode(body);
      } else {
        journal_.Trace(2, "UNKNOWN PRTHR '%s'", Printable(body).c_str());
      }
    } else if (Piece(body, 0, 4) == "PMTK") {
      DecodePmtk(body, sentenceLength);
      refresh = true;
    }
    return;
  }
  good = true;
}

void NmeaScanner::PrintSyntaxError(const char* format, std::string_view body) {
  // format holds one "%s" for the body and ends with a line feed.
  // The body goes to a terminal: control bytes and escape sequences are
  // shown as "\xHH", never sent.
  const Printable copy(body.substr(0, std::min<size_t>(body.size(), kBufferSize)));
  char line[Printable::kCapacity + 128];
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
  const int written = std::snprintf(line, sizeof line, format, copy.c_str());
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  if (written <= 0) return;
  const size_t size =
      static_cast<size_t>(written) < sizeof line ? static_cast<size_t>(written) : sizeof line - 1;
  links_.standardOutput.Write(std::string_view(line, size));
}

}  // namespace orlix
