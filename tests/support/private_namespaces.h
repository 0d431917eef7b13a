// A child process in namespaces of its own (Linux): what it changes there,
// mounts, interfaces, routes, this machine never sees.
#pragma once

#include <sched.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <vector>

namespace orlix::test {

// Runs `body` in a child process with a new user namespace and the new
// `namespaces` (CLONE_NEWNS, CLONE_NEWNET); returns the child's exit code,
// which is what `body` returns, or -1 when this machine makes no such
// namespaces. The child is made by clone, not by fork and unshare: a
// sanitizer's runtime restarts a thread of its own in a forked child, and a
// process with more than one thread can't enter a new user namespace.
inline int RunInPrivateNamespaces(int namespaces, const std::function<int()>& body) {
  std::vector<char> stack(1 << 20);
  const auto run = [](void* call) -> int {
    return (*static_cast<const std::function<int()>*>(call))();
  };
  const pid_t child =
      clone(run, stack.data() + stack.size(), CLONE_NEWUSER | namespaces | SIGCHLD,
            const_cast<std::function<int()>*>(&body));
  if (child < 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace orlix::test
