// The driver's notice texts, as its message boxes show them, with their meaning.
#include "notice_meaning.h"

namespace morquill {
namespace {

struct Meaning {
  std::string_view driver_text;  // exactly as the driver's box shows it
  std::string_view before_port;  // the meaning, up to the port's name
  std::string_view after_port;
};

constexpr Meaning kMeanings[] = {
    {"error: CreateFile", "could not open the port ", ""},
    {"error: GetCommState", "could not read the settings of ", ""},
    {"error: SetCommState", "", " did not take 115200 8N1"},
    {"error: GetCommTimeouts", "could not read the time-outs of ", ""},
    {"error: SetCommTimeouts", "could not set the time-outs of ", ""},
    {"Не удалось произвести запись в порт", "could not write to the port ", ""},
};

}  // namespace

std::string explained_notice(std::string_view driver_text, std::string_view port) {
  for (const Meaning& meaning : kMeanings) {
    if (driver_text == meaning.driver_text) {
      return std::string(driver_text) + " (" + std::string(meaning.before_port) + std::string(port) +
             std::string(meaning.after_port) + ")";
    }
  }
  return std::string(driver_text) + " (port " + std::string(port) + ")";
}

}  // namespace morquill
