// What each of the driver's notices means, in English and with the port it is
// about, for the line morquill-send prints when it relays one. The driver's
// own texts stay as they are (one is Russian); this only explains them.
#pragma once

#include <string>
#include <string_view>

namespace morquill {

// "Не удалось произвести запись в порт (could not write to the port COM99)";
// a text the driver is not known to raise gets "(port COM99)". One line.
std::string explained_notice(std::string_view driver_text, std::string_view port);

}  // namespace morquill
