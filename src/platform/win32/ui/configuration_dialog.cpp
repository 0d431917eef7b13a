/*
 * Drives the configuration dialog from a one-second timer. Each tick asks the model what changed,
 * writes only those texts into their fields, repaints the fields whose colour may have changed,
 * and sets OK as the model says. OK, when the model allows it, stops the timer and stores the
 * model's zone into the host configuration, while Cancel only stops the timer. The colour messages
 * take their text colour from the model by control identifier.
 */
#include "platform/win32/ui/configuration_dialog.h"

#include "platform/win32/resources/resource_ids.h"

namespace orlix {

CConfiguration::CConfiguration(HINSTANCE instance, HostConfigurationCheck& check,
                               const Settings& settings, Journal& journal, HostConfiguration& host)
    : Dialog(instance, IDD_CONFIGURATION), model_(check, settings, journal), host_(host) {}

CConfiguration::~CConfiguration() {
  // The font outlives each run of the dialog and is freed only with the object.
  if (boldFont_ != nullptr) DeleteObject(boldFont_);
}

INT_PTR CConfiguration::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // Nothing is read before the first tick: the fields stay empty and OK
      // stays disabled for the first second.
      EnableItem(IDOK, false);
      SetTimer(Window(), configdlg::kTimerId, configdlg::kTimerPeriodMs, nullptr);
      // Made only at the first run, so opening the dialog again reuses it instead of making
      // another.
      if (boldFont_ == nullptr) {
        boldFont_ = CreateFontA(-12, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                DEFAULT_PITCH | FF_SWISS, "Arial");
      }
      SendDlgItemMessageA(Window(), IDC_CFG_GROUP, WM_SETFONT, reinterpret_cast<WPARAM>(boldFont_),
                          TRUE);
      return TRUE;

    case WM_TIMER:
      if (wParam == configdlg::kTimerId) {
        OnTimerTick();
        return TRUE;
      }
      return FALSE;

    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          // The Enter key reaches here even while the button is greyed.
          if (!model_.OkEnabled()) return TRUE;
          // The ticks stop before the store, so the zone stored is the one last shown.
          KillTimer(Window(), configdlg::kTimerId);
          model_.StoreInto(host_);
          End(IDOK);
          return TRUE;
        case IDCANCEL:
          KillTimer(Window(), configdlg::kTimerId);
          End(IDCANCEL);
          return TRUE;
        default:
          return FALSE;
      }

    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
      // A colour the model does not give leaves the default text colour.
      return ControlColour(message, wParam, lParam,
                           model_.ColourOf(ColourMessageControlId(lParam)));

    default:
      return FALSE;
  }
}

void CConfiguration::OnTimerTick() {
  const ConfigurationModel::Update update = model_.Tick();
  if (update.zoneText) SetItemText(IDC_CFG_ZONE, *update.zoneText);
  if (update.daylightText) SetItemText(IDC_CFG_DAYLIGHT, *update.daylightText);
  if (update.internetTimeText) {
    SetItemText(IDC_CFG_INTERNET, *update.internetTimeText);
    // The warning line is repainted along with the text, so its colour follows the new state.
    InvalidateRect(Item(IDC_CFG_INTERNET_WARNING), nullptr, TRUE);
  }
  // The zone fields turn red or back whenever the zone's readability changes.
  if (update.zoneText || update.daylightText) {
    InvalidateRect(Item(IDC_CFG_ZONE), nullptr, TRUE);
    InvalidateRect(Item(IDC_CFG_DAYLIGHT), nullptr, TRUE);
  }
  // This runs on every tick, so OK follows the model even when no text changed.
  EnableItem(IDOK, update.okEnabled);
}

}  // namespace orlix
