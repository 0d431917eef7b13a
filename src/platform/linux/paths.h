// Where the program keeps its files on Linux.
#pragma once

#include <string>

namespace orlix {

// /etc/orlix/orlix.reg for root (the service); otherwise
// $XDG_CONFIG_HOME/orlix/orlix.reg (~/.config/orlix/orlix.reg).
// ORLIX_SETTINGS in the environment names another file.
std::string DefaultSettingsPath();

// /var/log/orlix for root (the service); otherwise $XDG_STATE_HOME/orlix
// (~/.local/state/orlix). ORLIX_JOURNAL_DIR in the environment names another.
std::string DefaultJournalDirectory();

}  // namespace orlix
