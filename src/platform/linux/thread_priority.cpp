#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>

namespace orlix {

// A real-time priority needs CAP_SYS_NICE (the service has it); without it
// the thread keeps the normal priority and the caller journals why.
uint32_t RaiseThreadPriority() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  return static_cast<uint32_t>(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param));
}

}  // namespace orlix
