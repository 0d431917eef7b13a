/*
 * Holds the status window's content as data: a map from dialog identifier to text and enabled and
 * visible flags, filled on demand, plus the current-status icon, the sorted satellite list and the
 * activity lamp state. Initialise runs when the window opens and itself calls OnGnssUpdate,
 * EnableGnssDisplay and ShowTimeConfiguration. After that, ApplyStatusUpdate passes each queued
 * engine update to the matching method. Several mutators store the passed context in context_,
 * which ColourOf reads later. Front ends read the result through Control, ColourOf, satelliteList
 * and BlinkLamp.
 */
#include "core/ui/status_model.h"

#include <algorithm>
#include <cstdlib>

#include "core/hostconfig/host_configuration.h"

namespace orlix {

using namespace control;

// One row per status icon, in the order the legend lists them; the row count must stay equal to
// the 4 of the extern declaration.
const LegendLine kLegend[4] = {
    {kIconSynchronized,
     "The GNSS unit sychronizes the local PC date and time with a guaranteed accuracy of 1 "
     "millisecond"},
    {kIconWaiting,
     "Waiting for GNSS synchronization or the accuracy of 1 millisecond can\xE2\x80\x99t be "
     "guaranteed."},
    {kIconNoGnss, "No GNSS unit available"},
    {kIconInternetTime,
     "The PC is automatically synchronized with an Internet time server. ORLIX for m410 can't "
     "update the date and time of the local PC."},
};

// Any value other than the three listed icons, kIconInternetTime included, falls to grey.
Colour IconColour(int icon) {
  switch (icon) {
    case kIconSynchronized:
      return Colour::kGreen;
    case kIconWaiting:
      return Colour::kAmber;
    case kIconNoGnss:
      return Colour::kRed;
    default:
      return Colour::kGrey;
  }
}

// The Internet-time test comes first, so it hides every GNSS state: gnssState 1 with
// internetTimeState 2 still gives kIconInternetTime, and gnssState 3 with 0 falls through to
// kIconWaiting.
int StatusWindowModel::CurrentStatusIcon(int gnssState, int internetTimeState) {
  if (internetTimeState != 0) return kIconInternetTime;
  if (gnssState == 0) return kIconNoGnss;
  if (gnssState == 1) return kIconSynchronized;
  return kIconWaiting;
}

// Example: with fix3D false, gnssState 2 and internetTimeState 0 give true, but the same with
// internetTimeState 1 gives false.
bool StatusWindowModel::ValuesEnabled(const StatusContext& context) {
  return context.fix3D || (context.gnssState >= 1 && context.internetTimeState == 0);
}

// Entries come into controls_ through operator[]; any id not touched here starts with
// ControlState's defaults (empty, enabled, visible) when Mutable first reaches it.
StatusWindowModel::StatusWindowModel() {
  // As the dialog template creates them: the receiver part greyed, the
  // confirmation button and the lamp hidden.
  for (int id :
       {kGnssGroup,     kSatelliteGroup,  kSatelliteHeading, kLevelHeading,    kSatelliteList,
        kGnssInfoGroup, kLatitudeHeading, kLongitudeHeading, kAltitudeHeading, kSpeedHeading,
        kLatitude,      kLongitude,       kAltitude,         kSpeed,           kSexagesimalUnit,
        kMetersUnit,    kSpeedUnit,       kDateTimeGroup,    kUtcHeading,      kUtc,
        kLocalHeading,  kLocalTime,       kFeatureGroup,     kFeature})
    controls_[id].enabled = false;
  controls_[kConfirmButton].visible = false;
  controls_[kLamp].visible = false;
  controls_[kLastUpdate].text = "2011/06/06 21:12:12";
}

// Reading never inserts: an id absent from the map returns one shared default state with the same
// values a fresh entry would have.
const ControlState& StatusWindowModel::Control(int id) const {
  static const ControlState kNone;
  const auto found = controls_.find(id);
  return found != controls_.end() ? found->second : kNone;
}

// Ids not yet in the map get an entry, so a flag set here is kept even for controls that were
// never written.
void StatusWindowModel::Enable(std::initializer_list<int> ids, bool enabled) {
  for (int id : ids) controls_[id].enabled = enabled;
}

void StatusWindowModel::Initialise(const GnssTexts& texts, const StatusContext& context,
                                   uint32_t nowTick, const std::string& receivingText) {
  context_ = context;
  // The later EnableGnssDisplay call runs OnGnssUpdate again with the same texts, and the list is
  // not rebuilt then because its count was already recorded here.
  OnGnssUpdate(texts, context, nowTick);
  // Stored directly, so a later RefreshStatusIcon with the same states reports no change and does
  // not redo the enabling.
  statusIcon_ = CurrentStatusIcon(context.gnssState, context.internetTimeState);
  Mutable(kLamp).visible = false;
  // Forcing the off state lets StartActivityLed, reached through EnableGnssDisplay when a receiver
  // exists, pass its guard and show the lamp again.
  ledOff_ = true;
  ledPhase_ = false;
  Mutable(kLastUpdate).text.clear();
  EnableGnssDisplay(context.gnssState != 0, texts, context, nowTick);
  Mutable(kConfirmButton).visible = false;
  ShowTimeConfiguration(context);
  // Runs last because EnableGnssDisplay may have written the firmware line into the feature text;
  // a non-empty link text replaces it, but only with a non-zero GNSS state.
  if (context.gnssState != 0 && !receivingText.empty()) Mutable(kFeature).text = receivingText;
}

void StatusWindowModel::OnGnssUpdate(const GnssTexts& texts, const StatusContext& context,
                                     uint32_t nowTick) {
  // Kept for ColourOf, which colours the Internet-time line and the date-time group from it.
  context_ = context;
  Mutable(kSpeed).text = texts.speedText;
  Mutable(kLongitude).text = texts.longitudeText;
  Mutable(kLatitude).text = texts.latitudeText;
  Mutable(kAltitude).text = texts.altitudeText;
  Mutable(kUtc).text = texts.utcText;
  Mutable(kLocalTime).text = texts.localTimeText;

  if (texts.satLineCount != satListShownCount_) {
    // At most one rebuild per 5 s: a change within that time waits for the
    // next change of the count (or a forced rebuild).
    if (nowTick > lastListRebuildTick_ + kListRebuildMs) {
      satelliteList_.clear();
      // A negative count gives an empty list; a count above satLines.size() takes only the lines
      // present.
      const int32_t count =
          std::clamp<int32_t>(texts.satLineCount, 0, static_cast<int32_t>(texts.satLines.size()));
      for (int32_t i = 0; i < count; ++i) satelliteList_.push_back(texts.satLines[i]);
      // Whole lines are compared as strings, so the order follows the leading name characters, not
      // the level after the tab.
      std::sort(satelliteList_.begin(), satelliteList_.end());
      lastListRebuildTick_ = nowTick;
    }
    // Recorded even when the rebuild was skipped, so the same count arriving again does not retry;
    // -1 makes the next count differ, but the time limit still applies.
    satListShownCount_ = texts.satLineCount;
  }

  // This runs on every update, even just after EnableGnssDisplay greyed these controls, so
  // ValuesEnabled has the last word on the values, units and list.
  Enable(
      {kSpeed, kLongitude, kLatitude, kAltitude, kUtc, kLocalTime, kSatelliteList, kLastUpdateLabel,
       kLastUpdate, kClockOffsetLabel, kClockOffset, kSexagesimalUnit, kMetersUnit, kSpeedUnit},
      ValuesEnabled(context));
  Mutable(kConfirmButton).visible = false;
}

void StatusWindowModel::EnableGnssDisplay(bool enabled, const GnssTexts& texts,
                                          const StatusContext& context, uint32_t nowTick) {
  Enable({kMetersUnit, kSpeedUnit, kSexagesimalUnit, kFeature}, enabled);
  // An empty version text leaves the previous feature text in place.
  if (!texts.softwareVersionText.empty())
    Mutable(kFeature).text = firmwarePrefix_ + texts.softwareVersionText;
  Enable({kLevelHeading, kSatelliteHeading, kAltitudeHeading, kLongitudeHeading, kLatitudeHeading,
          kSpeedHeading, kUtcHeading, kLocalHeading},
         enabled);
  // Values are only greyed here; when enabling, the OnGnssUpdate call below decides through
  // ValuesEnabled.
  if (!enabled) Enable({kLatitude, kAltitude, kLongitude, kSpeed, kUtc, kLocalTime}, false);
  Enable(
      {kDateTimeGroup, kGnssGroup, kSatelliteGroup, kGnssInfoGroup, kFeatureGroup, kSatelliteList},
      enabled);
  Enable({kLastUpdateLabel, kLastUpdate, kClockOffsetLabel, kClockOffset}, enabled);
  if (enabled) {
    StartActivityLed();
  } else {
    StopActivityLed();
    // StopActivityLed leaves visibility alone, so the lamp is hidden here explicitly.
    Mutable(kLamp).visible = false;
  }
  // Called last so the value controls end with fresh texts and ValuesEnabled's verdict.
  OnGnssUpdate(texts, context, nowTick);
  Mutable(kConfirmButton).visible = false;
}

void StatusWindowModel::ResetGnssDisplay(const StatusContext& context, uint32_t nowTick) {
  GnssTexts empty;
  StatusContext reset = context;
  // Without a 3D fix, ValuesEnabled greys the values unless gnssState is at least 1 and no
  // Internet-time sync runs.
  reset.fix3D = false;
  for (int id : {kSpeed, kLongitude, kLatitude, kAltitude, kUtc, kLocalTime})
    Mutable(id).text.clear();
  satelliteList_.clear();
  // With -1 the list counts as unbuilt, so the next differing count rebuilds it once the 5 s limit
  // allows.
  satListShownCount_ = -1;
  EnableGnssDisplay(false, empty, reset, nowTick);
  // Cleared after EnableGnssDisplay because that call may have just written the firmware line
  // here.
  Mutable(kFeature).text.clear();
}

void StatusWindowModel::ShowFeatureText(const std::string& text, bool enable) {
  Mutable(kFeature).text = text;
  // With enable false the flags are left as they were; this never greys anything.
  if (enable) Enable({kFeature, kFeatureGroup}, true);
}

void StatusWindowModel::ShowTimeConfiguration(const StatusContext& context) {
  context_ = context;
  Mutable(kTimeZone).text = FormatUtcOffset(context.bias) + " - " + DaylightText(context.daylight);
  Mutable(kInternetTime).text =
      context.w32Time == 1 ? InternetTimeText(context.internetTimeState) : kW32TimeIgnoredText;
}

void StatusWindowModel::ShowLastClockUpdate(const std::string& text) {
  Mutable(kLastUpdate).text = text;
}

void StatusWindowModel::ShowClockOffset(const std::string& text) {
  Mutable(kClockOffset).text = text;
}

void StatusWindowModel::ShowPortKind(const std::string& text) {
  Mutable(kPortKind).text = text;
}

void StatusWindowModel::StartActivityLed() {
  // A lamp that is already blinking keeps its phase; a fresh start begins on grey, so the first
  // BlinkLamp gives green.
  if (!ledOff_) return;
  Mutable(kLamp).visible = true;
  Mutable(kLamp).enabled = true;
  ledOff_ = false;
  ledPhase_ = false;
}

void StatusWindowModel::StopActivityLed() {
  // Only the state changes: the lamp stays visible, and ColourOf then reports it grey.
  if (ledOff_) return;
  ledOff_ = true;
  ledPhase_ = false;
}

Colour StatusWindowModel::BlinkLamp() {
  if (ledOff_) return Colour::kGrey;
  // While blinking, successive calls give green, grey, green and so on; when off, the phase is not
  // touched.
  ledPhase_ = !ledPhase_;
  return ledPhase_ ? Colour::kGreen : Colour::kGrey;
}

bool StatusWindowModel::RefreshStatusIcon(const GnssTexts& texts, const StatusContext& context,
                                          uint32_t nowTick) {
  context_ = context;
  const int icon = CurrentStatusIcon(context.gnssState, context.internetTimeState);
  // With the same icon, only context_ changes; the receiver part is neither re-enabled nor
  // refreshed.
  if (icon == statusIcon_) return false;
  statusIcon_ = icon;
  EnableGnssDisplay(context.gnssState != 0, texts, context, nowTick);
  return true;
}

// Answers come from the state the mutators last stored (context_, ledOff_, ledPhase_,
// statusIcon_), so they change only after the next update.
Colour StatusWindowModel::ColourOf(int id) const {
  switch (id) {
    case kConfigurationGroup:
    case kLegendGroup:
    case kGnssGroup:
    case kSatelliteGroup:
    case kGnssInfoGroup:
    case kLatitudeHeading:
    case kLongitudeHeading:
    case kAltitudeHeading:
    case kSpeedHeading:
    case kFeatureGroup:
    case kSatelliteHeading:
    case kLevelHeading:
      return Colour::kNavy;
    case kCurrentStatusGroup:
    case kConfirmButton:
      return Colour::kRed;
    case kInternetTime:
      return context_.internetTimeState != 0 ? Colour::kRed : Colour::kDefault;
    case kDateTimeGroup:
      return context_.gnssState != 0 ? Colour::kNavy : Colour::kGrey;
    case kLamp:
      // Matches the colour the last BlinkLamp call returned.
      return !ledOff_ && ledPhase_ ? Colour::kGreen : Colour::kGrey;
    case kStatusIcon:
      return IconColour(statusIcon_);
    default:
      return Colour::kDefault;
  }
}

double SatelliteLevel(const std::string& line) {
  const size_t tab = line.find('\t');
  // strtod skips leading spaces and ignores text after the number: " G12\t45.00" gives 45.0, while
  // "G12\t" or a line without a tab gives -1.
  if (tab == std::string::npos) return -1;
  const char* start = line.c_str() + tab + 1;
  char* end = nullptr;
  const double level = std::strtod(start, &end);
  return end == start ? -1 : level;
}

std::string SatelliteName(const std::string& line) {
  // Without a tab, npos as the length takes the whole line.
  return line.substr(0, line.find('\t'));
}

void ApplyStatusUpdate(StatusWindowModel& model, const StatusUpdate& update) {
  using Kind = StatusUpdate::Kind;
  // Each queue kind maps to one model call; the changed flag from RefreshStatusIcon is dropped
  // here.
  switch (update.kind) {
    case Kind::kGnssUpdate:
      model.OnGnssUpdate(update.texts, update.context, update.tick);
      break;
    case Kind::kResetDisplay:
      model.ResetGnssDisplay(update.context, update.tick);
      break;
    case Kind::kFeatureText:
    case Kind::kProbingText:
      // Probing and feature texts also enable the feature line and its group.
      model.ShowFeatureText(update.text, true);
      break;
    case Kind::kReceivingText:
      // A receiving text only replaces the text and leaves the enabled flags as they are.
      model.ShowFeatureText(update.text, false);
      break;
    case Kind::kLastClockUpdate:
      model.ShowLastClockUpdate(update.text);
      break;
    case Kind::kClockOffset:
      model.ShowClockOffset(update.text);
      break;
    case Kind::kPortKind:
      model.ShowPortKind(update.text);
      break;
    case Kind::kActivityLed:
      model.StartActivityLed();
      break;
    case Kind::kEnableDisplay:
      model.EnableGnssDisplay(update.flag, update.texts, update.context, update.tick);
      break;
    case Kind::kForceListRebuild:
      model.ForceSatelliteListRebuild();
      break;
    case Kind::kRefreshIcon:
      model.RefreshStatusIcon(update.texts, update.context, update.tick);
      break;
    case Kind::kShowTimeConfiguration:
      model.ShowTimeConfiguration(update.context);
      break;
    case Kind::kTimeConfigurationChanged:
      // The confirmation button stays hidden: nothing to show.
      break;
  }
}

}  // namespace orlix
