// The line's format (line.h) as Windows sets it on a port: every program of
// ours that opens a COM port for the display's line applies it through here.
#pragma once

#include <windows.h>

#include "line.h"

namespace morquill {

// Sets the rate and the byte format of `dcb`; the rest of the block (flow
// control, DTR and RTS, binary mode) is the caller's.
inline void set_line_format(DCB& dcb) {
  static_assert(kLineDataBits == 8 && !kLineParity && kLineStopBits == 1, "the block below spells out 8N1");
  dcb.BaudRate = kLineBaud;
  dcb.ByteSize = kLineDataBits;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
}

}  // namespace morquill
