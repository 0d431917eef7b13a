/*
 * Checks at compile time that the setting table is indexed by id, and turns a stored registry
 * value into a setting's number or text according to its row's form. ReadSetting applies that
 * form's byte, type and range checks and returns either the value taken or the row's default
 * marked refused. SettingLine fills a refusal or notice line with the stored DWORD, and
 * FindSetting matches stored names to rows without regard to case.
 */
#include "core/settings/setting_table.h"

#include "core/settings/registry_reads.h"
#include "seams/registry.h"

namespace orlix {

namespace {

// SettingOf indexes the table by id.
constexpr bool RowsInIdOrder() {
  // A row out of place fails the build, since SettingOf indexes the table by id.
  for (size_t i = 0; i < kSettingTable.size(); ++i)
    if (static_cast<size_t>(kSettingTable[i].id) != i) return false;
  return true;
}
static_assert(RowsInIdOrder(), "kSettingTable lists its rows in the order of SettingId");

SettingReading Taken(int64_t number) {
  SettingReading reading;
  reading.number = number;
  return reading;
}

// The default comes with empty text, so a refused path reads as none.
SettingReading Refused(const SettingRow& row) {
  SettingReading reading;
  reading.number = row.defaultNumber;
  reading.refused = true;
  return reading;
}

SettingReading InRange(const SettingRow& row, int64_t number) {
  return SettingTakes(row, number) ? Taken(number) : Refused(row);
}

}  // namespace

const SettingRow* FindSetting(std::string_view name) {
  for (const SettingRow& row : kSettingTable)
    if (SameKeyName(name, row.name)) return &row;
  return nullptr;
}

SettingReading ReadSetting(const SettingRow& row, uint32_t type, const std::vector<uint8_t>& data) {
  // Missing bytes read as 0, so a short value never fails here.
  const uint32_t dword = FirstDword(data);
  const uint8_t firstByte = data.empty() ? 0 : data[0];
  switch (row.form) {
    case SettingForm::kNumber:
      return InRange(row, dword);
    case SettingForm::kSignedNumber:
      // 0xFFFFFF06 reads as -250, so negative offsets survive the DWORD store.
      return InRange(row, static_cast<int32_t>(dword));
    case SettingForm::kDwordOnly:
      // NtpShmUnit and FeedAndSet refuse any other stored type, even with fitting bytes.
      if (type != regtype::kDword) return Refused(row);
      return InRange(row, static_cast<int32_t>(dword));
    case SettingForm::kFirstByte:
      return InRange(row, firstByte);
    case SettingForm::kFirstByteOn:
      // These flag forms are never refused: any bytes map to 0 or 1.
      return Taken(firstByte != 0 ? 1 : 0);
    case SettingForm::kNotZero:
      return Taken(dword != 0 ? 1 : 0);
    case SettingForm::kOneOrTrue:
      // "TRUE" as text gives 1; the number 2 gives 0.
      return Taken(dword == 1 || SameKeyName(RegistryText(data), "true") ? 1 : 0);
    case SettingForm::kChoice: {
      const std::string_view text = RegistryText(data);
      for (const SettingChoice& choice : row.choices) {
        // A word counts under any type, a number only as a REG_DWORD: "Falling" gives 1, DWORD 9
        // is refused and falls back to auto.
        if (SameKeyName(text, choice.word) || (type == regtype::kDword && dword == choice.number))
          return Taken(choice.number);
      }
      return Refused(row);
    }
    case SettingForm::kText: {
      // The text points into `data` and must not outlive it.
      SettingReading reading = Taken(0);
      reading.text = RegistryText(data);
      return reading;
    }
    case SettingForm::kAbsolutePath: {
      const std::string_view text = RegistryText(data);
      // An empty value of any type is taken as no path.
      if (!text.empty() && (text.front() != '/' || static_cast<int64_t>(text.size()) > row.max ||
                            type != regtype::kSz)) {
        return Refused(row);
      }
      SettingReading reading = Taken(0);
      reading.text = text;
      return reading;
    }
    case SettingForm::kFilePath: {
      const std::string_view text = RegistryText(data);
      if (!text.empty() && (!IsAbsolutePathOfEitherSystem(text) ||
                            static_cast<int64_t>(text.size()) > row.max || type != regtype::kSz)) {
        return Refused(row);
      }
      SettingReading reading = Taken(0);
      reading.text = text;
      return reading;
    }
  }
  return Refused(row);
}

// Only the first '%' is used: "%u" is replaced by the unsigned DWORD and "%d" by the signed one,
// so 0xFFFFFFFF gives "-1". Any other conversion leaves the line unchanged.
std::string SettingLine(std::string_view format, uint32_t dword) {
  std::string line(format);
  const size_t at = line.find('%');
  if (at == std::string::npos || at + 1 >= line.size()) return line;
  const char conversion = line[at + 1];
  if (conversion == 'u') {
    line.replace(at, 2, std::to_string(dword));
  } else if (conversion == 'd') {
    line.replace(at, 2, std::to_string(static_cast<int32_t>(dword)));
  }
  return line;
}

}  // namespace orlix
