/*
 * Raises the calling thread to the highest priority and returns 0, or the system error code when
 * the change is refused.
 */
#include "seams/thread_priority.h"

#include <windows.h>

namespace orlix {

uint32_t RaiseThreadPriority() {
  if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST)) return 0;
  return GetLastError();
}

}  // namespace orlix
