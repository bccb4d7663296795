// The user notice, built on the Unicode message box so that its texts read as
// written whatever the system's ANSI code page.
#include "notice.h"

#include <windows.h>

namespace morquill {
namespace {

// Room for any path a host is likely to run from. Windows cuts a longer one
// at its end, so the extension is gone and the name may be cut too: the title
// is then the name as far as it came back, with no dot-ending taken off.
constexpr DWORD kModulePathChars = 1024;

// The title is the host program's file name without folder and extension, its
// first letter as stored and the rest in lower case ("C:\Apps\MyHOST.EXE" -> "Myhost").
void host_title(wchar_t* title, DWORD title_chars) {
  wchar_t path[kModulePathChars];
  const DWORD path_chars = GetModuleFileNameW(nullptr, path, kModulePathChars);
  const bool cut = path_chars >= kModulePathChars;
  const DWORD used = cut ? kModulePathChars - 1 : path_chars;
  path[used] = L'\0';

  const wchar_t* name = path;
  for (const wchar_t* p = path; *p != L'\0'; ++p) {
    if (*p == L'\\' || *p == L'/') name = p + 1;
  }
  const wchar_t* end = nullptr;
  for (const wchar_t* p = name; *p != L'\0' && !cut; ++p) {
    if (*p == L'.') end = p;
  }
  if (end == nullptr) end = path + used;

  DWORD n = 0;
  for (const wchar_t* p = name; p < end && n + 1 < title_chars; ++p) title[n++] = *p;
  title[n] = L'\0';
  if (n > 1) CharLowerBuffW(title + 1, n - 1);
}

}  // namespace

void show_notice(const wchar_t* text) {
  wchar_t title[kModulePathChars];
  host_title(title, kModulePathChars);
  // With no desktop (a service, Wine with no display) the box fails at
  // once: the text then goes to a debugger or a debug-output viewer, so that
  // no failure passes silently.
  if (MessageBoxW(nullptr, text, title, MB_OK | MB_TASKMODAL) == 0) OutputDebugStringW(text);
}

}  // namespace morquill
