// morquill-screen: stands in for the graphic display at the far end of the serial line.
#include <cstdio>
#include <string>
#include <vector>

#include "exit_status.h"
#include "options.h"
#include "screen.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const morquill::ParsedOptions parsed = morquill::parse_options(args);
  if (!parsed.error.empty()) {
    morquill::say(parsed.error);
    return morquill::exit_status::kUnusable;
  }
  if (parsed.options.help) {
    std::fputs(morquill::help_text().c_str(), stdout);
    return 0;
  }
  if (parsed.options.version) {
    std::fputs(morquill::version_text().c_str(), stdout);
    return 0;
  }
  morquill::Screen screen(parsed.options);
  return screen.run();
}
