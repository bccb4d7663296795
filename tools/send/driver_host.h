// morquill.dll as morquill-send hosts it: loaded as a host program loads it,
// its name read from its information record, and the port name in the form
// its entry points take. Windows only.
#pragma once

#include <string>

#include "morquill_host.h"

namespace morquill {

// `dll_path` as given (UTF-8; empty: morquill.dll beside this program). A
// relative path is taken from the current folder, not from the DLL search
// path. False with `error` set (one line) when it is a folder, no DLL, or
// lacks one of the twelve exports.
bool load_driver(const std::string& dll_path, host::Entries& driver, std::string& error);

// The name in the driver's information record (DLL_GetInfo), as UTF-8.
std::string driver_name(const host::Entries& driver);

// The driver takes the port name in the ANSI code page; a name that does not
// fit it cannot be passed. False with `error` set for such a name.
bool ansi_port_name(const std::string& port, std::string& ansi, std::string& error);

}  // namespace morquill
