/* The control for every planted name: loads each DLL named on its command
   line by name, with the search a program has by default (its own folder
   first). Beside the planted copies it must load every one, or the bundle
   test's table proves nothing. */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  int missing = 0;
  for (int i = 1; i < argc; ++i) {
    if (LoadLibraryW(argv[i]) == NULL) ++missing;
  }
  return missing;
}
