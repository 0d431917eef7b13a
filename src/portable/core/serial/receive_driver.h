// What the link hands the received bytes to: the decoder of the protocol
// that the port's profile names. Decoders live in core/gnss and implement
// this; the link knows them only through it.
#pragma once

#include "core/serial/receive_buffer.h"

namespace orlix {

class ReceiveDriver {
 public:
  virtual ~ReceiveDriver() = default;
  // One pass over what the buffer holds, after each wake-up that read
  // bytes: consumes what it has used or given up, leaves what may still
  // become a message. True when the pass found usable data (the link counts
  // passes without any to tell a wrong line speed or a silent receiver).
  virtual bool Decode(ReceiveBuffer& buffer) = 0;
  // The bytes it carried over from earlier passes are gone (the port was
  // closed and its buffer emptied): nothing is in progress any more.
  virtual void Reset() = 0;
};

}  // namespace orlix
