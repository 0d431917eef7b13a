// The configuration dialog of a normal start: shows the PC's time
// configuration, read again every second, and takes the user's OK as the
// confirmation of the zone it shows.
#pragma once

#include "core/hostconfig/host_configuration.h"
#include "core/ui/configuration_model.h"
#include "platform/win32/ui/dialog.h"

namespace orlix {

class CConfiguration : public Dialog {
 public:
  // On OK the zone shown last is stored into `host`.
  CConfiguration(HINSTANCE instance, HostConfigurationCheck& check, const Settings& settings,
                 Journal& journal, HostConfiguration& host);
  ~CConfiguration() override;

  const ConfigurationModel& Model() const { return model_; }

 protected:
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void OnTimerTick();

  ConfigurationModel model_;
  HostConfiguration& host_;
  HFONT boldFont_ = nullptr;
};

}  // namespace orlix
