// SIGTERM under Wine: Wine ends a process on SIGTERM without running any of
// its Windows code, so neither the console handler nor the summary would run.
// This asks Linux for the signal directly and turns it into a flag.
#pragma once

namespace morquill {

// Under Wine on Linux: from now on SIGTERM sets `*flag` to 1 (and nothing
// else) instead of ending the process. Elsewhere (Windows, other hosts) does
// nothing and returns false.
bool catch_sigterm_under_wine(volatile long* flag);

}  // namespace morquill
