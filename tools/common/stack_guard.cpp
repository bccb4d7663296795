// The stack protector's guard and its check for every shipped binary, in place
// of GCC's libssp, whose constructor seeds the guard through CryptoAPI and so
// loads bcrypt, crypt32 and a provider DLL by name before anything can
// restrict where they come from (and under a DLL's loader lock).
// Compiled without the stack protector: it runs before the guard is set.
#include <windows.h>

#include <cstdint>

namespace {

// The value before seeding; never the seeded one.
constexpr std::uintptr_t kUnseeded = 0xbb40e64eu;
// What Windows reports for an overrun stack, as compilers' own runtimes end with.
constexpr UINT kStackBufferOverrun = 0xc0000409u;

std::uintptr_t seed() {
  // As MSVC's runtime seeds its security cookie: values kernel32 gives at
  // start, which differ between runs, mixed with a stack address (ASLR). Each
  // is a plain read of the clock or of the process; none loads anything.
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  std::uintptr_t value = now.dwLowDateTime ^ now.dwHighDateTime;
  value ^= GetCurrentProcessId();
  value ^= static_cast<std::uintptr_t>(GetCurrentThreadId()) << 16;
  value ^= GetTickCount();
  value ^= static_cast<std::uintptr_t>(counter.LowPart) ^ static_cast<std::uintptr_t>(counter.HighPart);
  value ^= reinterpret_cast<std::uintptr_t>(&value);
  return value == 0 || value == kUnseeded ? ~kUnseeded : value;
}

void NTAPI seed_stack_guard(PVOID, DWORD reason, PVOID);

}  // namespace

extern "C" {

// The names GCC's -fstack-protector code uses on i686 Windows.
std::uintptr_t __stack_chk_guard = kUnseeded;

[[noreturn]] void __stack_chk_fail() {
  // Nothing of the damaged stack may run on, not even a handler: the process ends here.
  TerminateProcess(GetCurrentProcess(), kStackBufferOverrun);
  for (;;) {
  }
}

// The loader calls a module's TLS callbacks before its entry point, and so
// before any constructor; .CRT$XLB sorts before the runtime's own (.CRT$XLC).
// _tls_used makes the linker keep the runtime's TLS directory that lists them.
extern const IMAGE_TLS_DIRECTORY _tls_used;
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK morquill_seed_stack_guard = seed_stack_guard;
}

namespace {

void NTAPI seed_stack_guard(PVOID, DWORD reason, PVOID) {
  // Once per module, before any protected function of it has a frame.
  if (reason == DLL_PROCESS_ATTACH) __stack_chk_guard = seed();
}

// Keeps the TLS directory's reference alive in every link that takes this file.
__attribute__((used)) const void* const keep_tls_directory = &_tls_used;

}  // namespace
