// The "\\.\" prefix rule for port names; no platform code, nothing allocated.
#include "port_name.h"

namespace morquill {

bool is_com_port_name(const char* name) {
  if (name == nullptr) return false;
  // OR-ing 0x20 folds ASCII upper case to lower. A short name stops here at its terminator, which
  // becomes 0x20 and matches no letter, so nothing past it is read.
  if ((name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'm') return false;
  if (name[3] < '0' || name[3] > '9') return false;
  for (const char* p = name + 4; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// The result aliases either path or port_name, so it is valid only as long as that buffer.
const char* device_path(const char* port_name, char (&path)[kDevicePathChars]) {
  if (!is_com_port_name(port_name)) return port_name;
  std::size_t n = 0;
  for (const char* p = "\\\\.\\"; *p != '\0'; ++p) path[n++] = *p;
  for (const char* p = port_name; *p != '\0'; ++p) {
    // Keeps one place for the terminator: 4 prefix characters and at most 259 of the name. On this
    // return path is left unterminated.
    if (n + 1 >= kDevicePathChars) return port_name;
    path[n++] = *p;
  }
  path[n] = '\0';
  return path;
}

}  // namespace morquill
