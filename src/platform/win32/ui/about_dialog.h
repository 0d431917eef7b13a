// The About box: the application icon and the version line of the string
// table. One object serves the whole run.
#pragma once

#include "platform/win32/ui/dialog.h"

namespace orlix {

class CAboutDlg : public Dialog {
 public:
  explicit CAboutDlg(HINSTANCE instance);

 protected:
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
};

}  // namespace orlix
