// GSV and POLYS: the satellites in view and their levels.
#include <algorithm>

#include "core/gnss/gnss_record.h"
#include "core/gnss/nmea/nmea_fields.h"
#include "core/gnss/nmea/nmea_scanner.h"
#include "core/journal/printable.h"

namespace orlix {

using nmea::AtoI;
using nmea::Between;
using nmea::FindCommas;

namespace {

constexpr auto npos = std::string_view::npos;

// Level given to a satellite that was reported without one, so that the
// levels stay parallel to the identifiers; the list shows it as "-.--".
constexpr float kNoLevel = -1.0f;

// Removes one constellation's entries from the in-view table.
void RemoveTalker(GnssData& gnss, int32_t talker) {
  // Stable in-place compaction: kept is the write index, so surviving entries keep their order. An
  // entry past the end of satTalkers has no talker to match and is kept.
  size_t kept = 0;
  const size_t count = gnss.satIds.size();
  for (size_t i = 0; i < count; ++i) {
    if (i < gnss.satTalkers.size() && gnss.satTalkers[i] == talker) continue;
    gnss.satIds[kept] = gnss.satIds[i];
    if (i < gnss.satTalkers.size()) gnss.satTalkers[kept] = gnss.satTalkers[i];
    if (i < gnss.satLevels.size()) gnss.satLevels[kept] = gnss.satLevels[i];
    ++kept;
  }
  // Each parallel list is cut to kept but never lengthened: a list that was already shorter stays
  // as it was.
  gnss.satIds.resize(kept);
  gnss.satTalkers.resize(std::min(kept, gnss.satTalkers.size()));
  gnss.satLevels.resize(std::min(kept, gnss.satLevels.size()));
}

}  // namespace

bool NmeaScanner::DecodeGsv(std::string_view body, int32_t talker) {
  // Up to 21 comma positions plus one slot for the end-of-body sentinel written below.
  size_t comma[22];
  const size_t count = FindCommas(body, 2, comma, 21);
  // Run as a lambda so that every early return still reaches the list rebuild and DisplaySat after
  // it.
  [&] {
    // Without the signal identifier of NMEA 4.10 (older receivers) one
    // comma less; taken with NmeaCompat.
    const bool noSignalId = links_.settings.NmeaCompat.load() != 0 && count % 4 == 3 && count <= 19;
    if (count != 4 && count != 8 && count != 12 && count != 16 && count != 20 && !noSignalId) {
      journal_.Trace(2, "!! in GSV, found %d comas expected %d (%d %d %d %d)",
                     static_cast<int>(count), 20, 16, 12, 8, 4);
      return;
    }
    // Worked example: 12 commas gives (12 - 4) / 4 = 2 satellite blocks, and 11 commas without the
    // signal identifier gives (11 - 3) / 4 = 2 as well.
    const size_t blocks = (count - (noSignalId ? 3 : 4)) / 4;
    // Lets the last field run to the end of the body.
    comma[count] = body.size();
    const std::string_view total = Between(body, comma[0], comma[1]);
    if (total.empty()) {
      journal_.Trace(4, "Syntax error GPGSV (Tot. Msg) %s", Printable(body).c_str());
      return;
    }
    const std::string_view message = Between(body, comma[1], comma[2]);
    const int32_t number = AtoI(message);
    // The message number must lie in 1..total. An empty or non-numeric total fails every number.
    if (message.empty() || number < 1 || number > AtoI(total)) {
      journal_.Trace(4, "Syntax error GPGSV (Cur Msg) %s", Printable(body).c_str());
      return;
    }
    // The first message of a cycle replaces this constellation's entries.
    if (number == 1) RemoveTalker(gnss_, talker);
    const std::string_view inView = Between(body, comma[2], comma[3]);
    if (inView.empty()) {
      journal_.Trace(4, "Syntax error GPGSV (Num. Sat) %s", Printable(body).c_str());
      return;
    }
    // A message with no satellite blocks is accepted only when it reports zero in view.
    if (blocks == 0 && AtoI(inView) != 0) {
      journal_.Trace(4, "Syntax error GPGSV (Sat %d/%d comas) %s", AtoI(inView),
                     static_cast<int>(count), Printable(body).c_str());
      return;
    }
    // Walks the blocks last to first, so each message appends its satellites in reverse. For block
    // 0 the identifier lies after comma[3] and the level after comma[6].
    for (size_t block = blocks; block-- > 0;) {
      const size_t base = 3 + 4 * block;
      const std::string_view id = Between(body, comma[base], comma[base + 1]);
      const std::string_view level = Between(body, comma[base + 3], comma[base + 4]);
      // A satellite without an identifier or a level is left out, and once kMaxSatellites entries
      // are held the remaining blocks are dropped.
      if (id.empty() || level.empty()) continue;
      if (gnss_.satIds.size() >= kMaxSatellites) continue;
      gnss_.satIds.push_back(AtoI(id));
      gnss_.satTalkers.push_back(talker);
      gnss_.satLevels.push_back(static_cast<float>(AtoI(level)));
    }
  }();
  links_.window.ForceSatelliteListRebuild();
  DisplaySat(gnss_, journal_);
  // Returns false on every path.
  return false;
}

bool NmeaScanner::DecodePolys(std::string_view body) {
  bool levelStored = false;
  // The first comma searched from index 5, just past the "POLYS" head, opens the satellite-count
  // field.
  const size_t first = body.find(',', 5);
  const size_t countEnd = first == npos ? npos : body.find(',', first + 1);
  const std::string_view countField =
      first == npos ? std::string_view{}
                    : Between(body, first, countEnd == npos ? body.size() : countEnd);
  if (countField.empty()) {
    PrintSyntaxError("Syntax error POLYS (Nb. Sat) %s\n", body);
  } else {
    // Only with a count present is the whole table, used lists included, rebuilt. Otherwise the
    // previous entries stay.
    gnss_.satIds.clear();
    gnss_.satLevels.clear();
    gnss_.satTalkers.clear();
    gnss_.usedSatIds.clear();
    gnss_.usedSatTalkers.clear();

    // Start of the next field; beyond the body once the last field is read.
    size_t cursor = countEnd == npos ? body.size() + 1 : countEnd + 1;
    // False for a last field (no comma after it) longer than three characters.
    auto next = [&](std::string_view& field) {
      // Past the end, every further read yields an empty field and succeeds, so a short sentence
      // ends the loop at the next identifier test rather than as a syntax error.
      if (cursor > body.size()) {
        field = {};
        return true;
      }
      const size_t end = body.find(',', cursor);
      if (end == npos) {
        field = body.substr(cursor);
        cursor = body.size() + 1;
        return field.size() <= 3;
      }
      field = body.substr(cursor, end - cursor);
      cursor = end + 1;
      return true;
    };

    const int32_t announced = AtoI(countField);
    bool usedPending = false;  // the last satellite was marked used, its level not yet read
    // Each satellite takes six fields: identifier, status, two skipped, level, and one more
    // skipped.
    for (int32_t i = 0; i < announced; ++i) {
      std::string_view field;
      bool malformed = !next(field);
      // An empty identifier or a full table ends the list quietly. Only a malformed field is
      // reported.
      if (malformed || field.empty() || gnss_.satIds.size() >= kMaxSatellites) {
        if (malformed) PrintSyntaxError("Syntax error POLYS (Sat. Status) %s\n", body);
        break;
      }
      const int32_t id = AtoI(field);
      gnss_.satIds.push_back(id);
      gnss_.satTalkers.push_back('P');

      if (!next(field) || field.empty()) {
        PrintSyntaxError("Syntax error POLYS (Sat. Status) %s\n", body);
        break;
      }
      // The used mark is provisional: it is withdrawn below if no level follows.
      if (field == "U") {
        gnss_.usedSatIds.push_back(id);
        gnss_.usedSatTalkers.push_back('P');
        usedPending = true;
      }
      if (!next(field) || !next(field)) {
        PrintSyntaxError("Syntax error POLYS (Sat. Status) %s\n", body);
        break;
      }
      if (!next(field)) {
        PrintSyntaxError("Syntax error POLYS (Sat. Status) %s\n", body);
        break;
      }
      if (!field.empty()) {
        gnss_.satLevels.push_back(static_cast<float>(AtoI(field)));
        levelStored = true;
      } else {
        // A satellite counts as used only with a level.
        gnss_.satLevels.push_back(kNoLevel);
        if (usedPending) {
          gnss_.usedSatIds.pop_back();
          gnss_.usedSatTalkers.pop_back();
        }
      }
      usedPending = false;
      if (!next(field)) {
        PrintSyntaxError("Syntax error POLYS (Sat. Status) %s\n", body);
        break;
      }
    }
    // A satellite whose level was never reached, because the loop broke after its identifier,
    // still gets kNoLevel so the lists stay parallel. Its pending used mark is removed.
    if (gnss_.satLevels.size() < gnss_.satIds.size()) {
      gnss_.satLevels.push_back(kNoLevel);
      if (usedPending) {
        gnss_.usedSatIds.pop_back();
        gnss_.usedSatTalkers.pop_back();
      }
    }
    gnss_.satellitesInUse = static_cast<int32_t>(gnss_.usedSatIds.size());
  }

  if (!gnss_.satIds.empty()) {
    if ((links_.settings.TraceLevel.load() & 4) != 0 && journal_.Passes(4)) {
      for (size_t i = 0; i < gnss_.satIds.size(); ++i) {
        const int32_t id = gnss_.satIds[i];
        // Used status is looked up by identifier alone.
        const bool used = std::find(gnss_.usedSatIds.begin(), gnss_.usedSatIds.end(), id) !=
                          gnss_.usedSatIds.end();
        const float level = i < gnss_.satLevels.size() ? gnss_.satLevels[i] : kNoLevel;
        journal_.Trace(4, "Sat. Info #%2.2d : ID %2.2d Level %.1f %s", static_cast<int>(i), id,
                       static_cast<double>(level), used ? "USED" : "not used");
      }
    }
    // Also runs when the count field was empty but entries from an earlier sentence remain.
    commands_.QueryDynamicMode();
  }
  // True only when this sentence supplied at least one level.
  return levelStored;
}

}  // namespace orlix
