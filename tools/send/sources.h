// Turns the command line's items into the pictures a run sends: files,
// folders, standard input, text and patterns, every one read, decoded and
// converted before the port is opened, so that a bad file anywhere sends
// nothing. Windows only: the system's codecs and GDI.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "options.h"
#include "sequence.h"

namespace morquill {

// Needs COM initialised on the calling thread. False with `error` set (one
// line naming the file and what is wrong) at the first item that cannot be sent.
bool prepare_sources(const Options& options, std::vector<Source>& sources, std::string& error);

// GDI quietly draws with another face when the one --font asks for is missing
// (under Wine, always): the warning that says so, or nothing.
std::optional<std::string> font_warning(std::span<const Source> sources, const Options& options);

}  // namespace morquill
