// morquill-send's text on the console: lines in UTF-8 whatever the console,
// its one-line errors, the progress line redrawn in place, and the system's
// texts for its error codes. Windows only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace morquill {

// A console gets UTF-16, so that non-ASCII file names show as typed; a pipe or
// a file gets the UTF-8 bytes.
void write_text(FILE* stream, std::string_view utf8);

// "morquill-send: MESSAGE" on stderr; returns `exit_code`, for `return fail(...)`.
int fail(int exit_code, std::string_view message);

// The progress line goes to stderr, only when it is a terminal.
void show_progress(std::int64_t frames, std::int64_t total_frames, double seconds);
// Blanks a progress line, so that the next line starts on a clean one.
void clear_progress();

// True when nothing else shares the program's console and it reads a key
// from it: Explorer started it (a double-click), in a console window that
// closes as soon as it ends. (Wine's terminal console looks the same.)
bool in_a_console_of_its_own();

// Says that morquill-send is a command-line program and how to start it, then
// waits for a key, so that the window stays until it has been read; returns
// the exit status of a command line that cannot be used.
int explain_command_line_program();

// The system's text for an error code, " (error N)" after it; `subject` fills
// its "%1", where it has one.
std::string system_message(DWORD code, std::string_view subject = "the file");

}  // namespace morquill
