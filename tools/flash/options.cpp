// morquill-flash's command line, read with CLI11 for the syntax; the values and messages are ours.
#include "options.h"

#include "command_line.h"
#include "flasher.h"

namespace morquill::flash {

// Turns the arguments into Options or a single error line, and supplies the help and version
// texts. CLI11 splits the arguments into options and values; the checks after it run in a fixed
// order, and the first that fails decides the message. On an error the options may be only partly
// filled, so the caller has to look at `error` first.
ParsedCommandLine parse_command_line(std::span<const std::string> args) {
  ParsedCommandLine parsed;
  Options& options = parsed.options;
  // Returns a copy of `parsed` with the error set, so each check can report and leave in one
  // statement.
  auto usage_error = [&parsed](std::string message) {
    parsed.error = std::move(message) + " (see --help)";
    return parsed;
  };
  CLI::App app{"morquill-flash"};
  set_up_parser(app);
  // Kept as text, so that a value that is no number gets the message below, with the user's own
  // words quoted in it.
  std::string baud;
  app.add_option("-p,--port", options.port)->take_last();
  // A repeated option is not an error: the last one wins. The pointer is kept to tell later
  // whether the option was given at all.
  CLI::Option* baud_option = app.add_option("--baud", baud)->take_last();
  FileOption files[] = {{"--hex", &options.hex_path}};
  add_file_options(app, files);
  const std::pair<const char*, bool*> flags[] = {{"-h,--help", &options.help}, {"--version", &options.version}};
  add_flags(app, flags);

  if (option_with_empty_value(args) == "--port") return usage_error("--port needs a port name such as COM5");
  if (auto error = parse_syntax(app, args)) return usage_error(std::move(*error));
  if (const auto unknown = unknown_option(app)) return usage_error("unknown option " + *unknown);
  if (auto error = file_option_error(files)) return usage_error(std::move(*error));
  // Comes before the port check, so --help works alone, but after the syntax checks, so an unknown
  // option beside it is still reported.
  if (options.help || options.version) return parsed;
  if (options.port.empty()) return usage_error("--port is required: the board's port, such as COM5");
  // True when --baud was on the command line, whatever its value.
  if (*baud_option) {
    const auto value = parse_number_in<unsigned>(baud, 300, 2'000'000);
    if (!value) return usage_error("--baud needs a rate from 300 to 2000000, such as 115200 or 57600, got '" + baud + "'");
    // One rate replaces the whole default list, so flash() tries no other.
    options.bauds = {*value};
  } else {
    options.bauds = kBootloaderBauds;
  }
  return parsed;
}

// The literals are joined at compile time, so MORQUILL_VERSION must itself be a quoted string:
// "1.0" would give morquill-display-1.0.hex.
std::string default_hex_file() { return "morquill-display-" MORQUILL_VERSION ".hex"; }

// MORQUILL_VERSION comes from the build, the one version number of the project.
std::string version_text() { return "morquill-flash " MORQUILL_VERSION "\n"; }

// The default file name comes from default_hex_file(), which wmain also uses, so the help names
// the file that is really opened.
std::string help_text() {
  return fill_in(
      "Usage: morquill-flash --port NAME [--hex FILE] [--baud RATE]\n"
      "\n"
      "Writes the display's firmware into an Arduino Uno or Nano through the\n"
      "bootloader it came with, reads it back and compares. Nothing else is\n"
      "needed: no Arduino IDE, no avrdude.\n"
      "\n"
      "It resets the board (DTR and RTS), looks for the bootloader at 115200 baud\n"
      "(Uno, new Nano) and then 57600 (old Nano), checks that the chip is an\n"
      "ATmega328P, writes the program page by page and verifies it. The program\n"
      "file is checked (record checksums, addresses, that it fits below the\n"
      "bootloader) before the board is touched.\n"
      "\n"
      "Options:\n"
      "  -p, --port NAME  the board's serial port, as Device Manager names it (COM5)\n"
      "  --hex FILE       the program, an Intel HEX file (default: the one beside\n"
      "                   this program, {hex})\n"
      "  --baud RATE      only this rate: 115200 for an Uno or new Nano, 57600 for an\n"
      "                   old Nano\n"
      "  -h, --help       this text\n"
      "  --version        the version\n"
      "\n"
      "It ends with \"flashed N bytes to PORT, verified\", or one line that says\n"
      "what went wrong and what to try.\n"
      "\n"
      "Exit status: {success} flashed and verified; {failure} the port missing or held, no\n"
      "bootloader, the wrong chip, a verify mismatch or the line lost; {unusable} a\n"
      "command line or program file that cannot be used (nothing was sent).\n",
      {{"hex", default_hex_file()}});
}

}  // namespace morquill::flash
