// Where a shipped program takes DLLs from: System32 only, from its first
// instruction on. Linking safe_start.cpp (morquill_shipped_binary() does, for
// every shipped exe) restricts the search before any constructor runs; the
// functions below are the program's ways to load a DLL afterwards.
#pragma once

#include <windows.h>

namespace morquill {

// A system DLL (a name such as L"winmm.dll", no folder) from System32 and its
// dependencies from there too; nullptr when it cannot be loaded. Kept for the
// process's life, as an imported DLL is.
HMODULE load_system_library(const wchar_t* name);

// LoadLibraryExW's flags for a DLL given by its full path (the driver): the
// file named, and its dependencies from System32 only, never from the
// program's folder or the DLL's.
DWORD full_path_load_flags();

}  // namespace morquill
