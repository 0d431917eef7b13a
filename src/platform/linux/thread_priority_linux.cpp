#include "seams/thread_priority.h"

#include <pthread.h>
#include <sched.h>

namespace orlix {

// A real-time priority needs CAP_SYS_NICE or a real-time limit
// (RLIMIT_RTPRIO, LimitRTPRIO= in the service's unit); without either the
// thread keeps the normal priority and the caller journals why. A thread
// that already runs real-time (CPUSchedulingPolicy= in a unit) keeps what it
// was given.
uint32_t RaiseThreadPriority() {
  int policy = SCHED_OTHER;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 &&
      (policy == SCHED_FIFO || policy == SCHED_RR))
    return 0;
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  return static_cast<uint32_t>(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param));
}

}  // namespace orlix
