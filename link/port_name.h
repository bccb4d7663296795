// The port name rule the driver applies to the name the host gives (hosts
// pass on what the user typed): which names need the "\\.\" device prefix.
// No platform code, so it is table-tested natively.
#pragma once

#include <cstddef>

namespace morquill {

// "\\.\" and a name as long as a Windows path; a longer name cannot be a file
// name either, so it is passed on as given.
inline constexpr std::size_t kDevicePrefixChars = 4;
inline constexpr std::size_t kDevicePathChars = kDevicePrefixChars + 260;

// True for "COM" in any case followed by one or more digits and nothing else
// ("COM3", "com14"); false for a null name.
bool is_com_port_name(const char* name);

// The name to open for a port name. Windows knows only COM1 to COM9 without a
// prefix: plain "COM10" names a file in the current folder. So a COM port
// name becomes "\\.\" + name in path; any other name, also a null one or one
// too long for path, is returned as given.
const char* device_path(const char* port_name, char (&path)[kDevicePathChars]);

}  // namespace morquill
