// The board's serial port on Windows, as a ByteLine: 8N1 at the rate asked,
// reads that wait a bounded time, DTR and RTS for the reset. Windows only.
#pragma once

#include <string>

#include "byte_line.h"

namespace morquill::flash {

class WinSerialOpener final : public LineOpener {
 public:
  // `port` as the user typed it: COMn gets the "\\.\" prefix, other names (a
  // device path, a pty under Wine) are opened as given.
  explicit WinSerialOpener(std::string port) : port_(std::move(port)) {}
  std::unique_ptr<ByteLine> open(unsigned baud, OpenFailure& failure, std::string& detail) override;

 private:
  std::string port_;
  bool opened_before_ = false;
};

}  // namespace morquill::flash
