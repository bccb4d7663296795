// The built morquill.dll loaded the way a host loads it: a thin wrapper over
// the host's header, morquill_host.h, which declares the entry points.
#pragma once

#include <windows.h>

#include <string>

#include "module_path.h"
#include "morquill_host.h"

namespace morquill::test {

// The DLL beside the test program (both land in the build's bin folder).
inline std::wstring driver_path() { return beside_this_module(L"morquill.dll"); }

// One load of the driver with all twelve entry points. Unloading it and
// loading it again starts from zeroed module state, as a fresh host would.
struct Driver : host::Entries {
  HMODULE module = nullptr;
  const char* missing = nullptr;  // the export load() did not find

  bool load() {
    module = LoadLibraryW(driver_path().c_str());
    if (module == nullptr) return false;
    missing = host::find_entries(module, *this);
    return missing == nullptr;
  }

  void unload() {
    if (module != nullptr) FreeLibrary(module);
    module = nullptr;
    static_cast<host::Entries&>(*this) = host::Entries{};
  }
};

}  // namespace morquill::test
