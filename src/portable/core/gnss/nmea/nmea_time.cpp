// RMC and ZDA: the receiver's time. Only RMC with status A, and a mode
// indicator other than N or E, feeds the clock.
#include <cstdio>

#include "core/gnss/nmea/nmea_fields.h"
#include "core/gnss/nmea/nmea_scanner.h"
#include "core/journal/printable.h"
#include "core/model/civil_time.h"

namespace orlix {

using nmea::AtoI;
using nmea::Between;
using nmea::FindCommas;
using nmea::Piece;

namespace {
constexpr auto npos = std::string_view::npos;
}

bool NmeaScanner::TimeInRange() const {
  const DecodedTime& t = time_;
  if (t.year < 0 || t.year > 99 || t.month < 1 || t.month > 12) return false;
  if (t.day < 1 || static_cast<unsigned>(t.day) > DaysInMonth(2000 + t.year, t.month)) return false;
  // A leap second, 23:59:60, can only end 30 June or 31 December.
  if (t.second == 60) {
    return t.hour == 23 && t.minute == 59 &&
           ((t.month == 6 && t.day == 30) || (t.month == 12 && t.day == 31));
  }
  return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
         t.second <= 59;
}

bool NmeaScanner::DecodeRmc(std::string_view body) {
  size_t comma[13];
  const size_t count = FindCommas(body, 2, comma, 12);
  if (count < 11) {
    journal_.Trace(2, "!! in RMC, found %d comas expected minimum of %d", static_cast<int>(count),
                   11);
    return false;
  }
  comma[count] = body.size();

  const std::string_view timeField = Between(body, comma[0], comma[1]);
  const size_t dot = timeField.find('.');
  // NmeaCompat takes "hhmmss" without decimals too (NMEA 2.x receivers).
  const bool wholeSeconds =
      dot == npos && links_.settings.NmeaCompat.load() != 0 && timeField.size() == 6;
  if (timeField.empty() || (dot == npos && !wholeSeconds)) {
    PrintSyntaxError("Syntax error GPRMC (Hour.) %s\n", body);
    return false;
  }
  time_.hour = AtoI(Piece(timeField, 0, 2));
  time_.minute = AtoI(Piece(timeField, 2, 2));
  time_.second = AtoI(Piece(timeField, 4, 2));
  time_.fraction = wholeSeconds ? 0 : AtoI(Piece(timeField, dot + 1));

  const std::string_view status = Between(body, comma[1], comma[2]);
  if (status.empty()) {
    PrintSyntaxError("Syntax error GPRMC (Status.) %s\n", body);
    return false;
  }
  // NMEA 2.3 added a mode indicator after the magnetic variation (NMEA 4.10
  // a navigational status after it): N (no fix) and E (dead reckoning)
  // mean that the receiver does not vouch for its time, even under status A.
  // Absent, or A, D, F, R, P, the status alone decides.
  const std::string_view afterVariation =
      count >= 12 ? Piece(body, comma[11] + 1) : std::string_view{};
  const std::string_view mode = afterVariation.substr(0, afterVariation.find(','));
  const bool valid = status == "A" && mode != "N" && mode != "E";

  const std::string_view date = Between(body, comma[8], comma[9]);
  if (date.empty()) {
    PrintSyntaxError("Syntax error GPRMC (DDMMYYY) %s\n", body);
    return false;
  }
  time_.day = AtoI(Piece(date, 0, 2));
  time_.month = AtoI(Piece(date, 2, 2));
  time_.year = AtoI(Piece(date, 4, 2));

  if (!valid) {
    // The receiver says its time is not to be trusted: the clock is not set
    // from it until status A (with a mode other than N or E) returns.
    gnss_.timeMarkedInvalid = true;
    std::lock_guard<std::mutex> hold(gnss_.textLock);
    gnss_.texts.localTimeText.clear();
    return true;
  }
  gnss_.timeMarkedInvalid = false;
  gnss_.utcOffsetUnknown = false;  // a UTC time, whatever a TSIP link said before

  // A date or time that can't exist (month 13, hour 25, 31 February) would
  // set the clock to a wrong instant: the sentence is not taken as the time.
  if (!TimeInRange()) {
    journal_.Trace(2, "!! in RMC, date or time out of range '%s'", Printable(body).c_str());
    return true;
  }

  char utcText[64];
  std::snprintf(utcText, sizeof utcText, "%4.4d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d", time_.year + 2000,
                time_.month, time_.day, time_.hour, time_.minute, time_.second);
  journal_.Trace(5, "It's now %s", utcText);

  SystemTime utc = gnss_.utcTime;  // the day of week stays as it was
  utc.wYear = static_cast<uint16_t>(time_.year + 2000);
  utc.wMonth = static_cast<uint16_t>(time_.month);
  utc.wDay = static_cast<uint16_t>(time_.day);
  utc.wHour = static_cast<uint16_t>(time_.hour);
  utc.wMinute = static_cast<uint16_t>(time_.minute);
  utc.wSecond = static_cast<uint16_t>(time_.second);
  utc.wMilliseconds = 0;
  // Stamped with the read that brought the sentence's "$": a sentence whose
  // tail came after the next pulse still belongs to the second before it.
  gnss_.StoreTime(utc, sentenceStamp_);

  char localText[64];
  localText[0] = '\0';
  SystemTime local;
  if (links_.clock.UtcToLocal(utc, local)) {
    std::snprintf(localText, sizeof localText, "%4.4d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d", local.wYear,
                  local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond);
  }
  {
    std::lock_guard<std::mutex> hold(gnss_.textLock);
    gnss_.texts.utcText.assign(utcText);
    gnss_.texts.localTimeText.assign(localText);
  }
  gnss_.timeValid = true;
  ++stats_.rmcValid;
  return true;
}

bool NmeaScanner::DecodeZda(std::string_view body) {
  const size_t first = body.find(',', 5);
  const size_t timeEnd = first == npos ? npos : body.find(',', first + 1);
  const std::string_view timeField =
      timeEnd == npos ? std::string_view{} : Between(body, first, timeEnd);
  if (timeField.empty() || timeField.find('.') == npos) {
    PrintSyntaxError("Syntax error GPZDA (Hour) %s\n", body);
    return false;
  }
  time_.hour = AtoI(Piece(timeField, 0, 2));
  time_.minute = AtoI(Piece(timeField, 2, 2));
  time_.second = AtoI(Piece(timeField, 4, 2));
  time_.fraction = AtoI(Piece(timeField, 7));

  // Day, month and year: each non-empty and followed by a comma.
  struct Part {
    int32_t* value;
    const char* error;
  };
  const Part parts[] = {{&time_.day, "Syntax error GPZDA (day) %s\n"},
                        {&time_.month, "Syntax error GPZDA (Month) %s\n"},
                        {&time_.year, "Syntax error GPZDA (Year) %s\n"}};
  size_t previous = timeEnd;
  for (const Part& part : parts) {
    const size_t next = body.find(',', previous + 1);
    const std::string_view field =
        next == npos ? std::string_view{} : Between(body, previous, next);
    if (field.empty()) {
      PrintSyntaxError(part.error, body);
      return false;
    }
    *part.value = AtoI(field);
    previous = next;
  }

  journal_.Trace(5, "(UTC) %2.2d-%2.2d-%4.4d %2.2d:%2.2d:%2.2d.%3.3d", time_.day, time_.month,
                 time_.year, time_.hour, time_.minute, time_.second, time_.fraction);
  gnss_.timeReceived = true;
  return true;
}

}  // namespace orlix
