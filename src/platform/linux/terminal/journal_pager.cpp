// The journal in the user's pager, while the view's model keeps up.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/linux/terminal/front_end.h"
#include "platform/linux/terminal/screen.h"

namespace orlix {

void TerminalFrontEnd::ViewJournal() {
  const std::string path = engine_.journal().JournalPath();
  const char* pager = std::getenv("PAGER");
  const std::string command = (pager != nullptr && pager[0] != '\0') ? pager : "less";
  def_prog_mode();
  endwin();
  const pid_t child = fork();
  if (child == 0) {
    execlp("sh", "sh", "-c", (command + " \"$0\"").c_str(), path.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // The view's model keeps up while the pager runs.
  int status = 0;
  while (child > 0 && waitpid(child, &status, WNOHANG) == 0) {
    Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  reset_prog_mode();
  refresh();
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    notice_ = "Could not show " + path + " with " + command + " (set $PAGER).";
}

}  // namespace orlix
