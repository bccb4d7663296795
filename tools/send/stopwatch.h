// The one clock of morquill-send: the performance counter, read as seconds
// since the stopwatch was made. It paces the frames, times the driver's calls
// and the wait for a board's reset. Windows only.
#pragma once

#include <windows.h>

namespace morquill {

class Stopwatch {
 public:
  Stopwatch() {
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&start_);
  }
  double seconds() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start_.QuadPart) / static_cast<double>(frequency_.QuadPart);
  }

 private:
  LARGE_INTEGER frequency_{};
  LARGE_INTEGER start_{};
};

}  // namespace morquill
