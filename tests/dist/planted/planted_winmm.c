/* A winmm.dll as an attacker would plant it beside morquill-send.exe: it
   exports what morquill-send uses and, once loaded, leaves the file
   planted-dll-loaded in its own folder. */
#include <windows.h>

__declspec(dllexport) UINT WINAPI planted_time_begin_period(UINT period) { return period - period; }
__declspec(dllexport) UINT WINAPI planted_time_end_period(UINT period) { return period - period; }

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH + 32];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    while (n > 0 && path[n - 1] != L'\\') --n;
    lstrcpyW(path + n, L"planted-dll-loaded");
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  return TRUE;
}
