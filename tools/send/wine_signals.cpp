// The SIGTERM handler under Wine, installed with Linux's own rt_sigaction
// system call (int 0x80 from 32-bit code): the one way for a Windows program
// to see a Unix signal that Wine does not turn into a console event.
#include "wine_signals.h"

#include <windows.h>

#include <cstring>

namespace morquill {
namespace {

// i386 Linux: the kernel's struct sigaction for rt_sigaction, and its numbers.
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  unsigned long mask[2];
};
constexpr long kSysRtSigaction = 174;
constexpr int kSigTerm = 15;
constexpr unsigned long kSaSiginfo = 0x4;
constexpr unsigned long kSaRestart = 0x10000000;
constexpr unsigned long kSaRestorer = 0x04000000;

}  // namespace

// Runs in signal context on whatever stack and segments the thread had: it
// stores one word and returns through the restorer, which calls rt_sigreturn.
// No C++ here: nothing that could use the thread block or the stack guard.
extern "C" void morquill_sigterm_handler();
extern "C" void morquill_sigterm_restorer();
asm(".text\n"
    "_morquill_sigterm_handler:\n"
    "  movl _morquill_sigterm_flag, %eax\n"
    "  testl %eax, %eax\n"
    "  jz 1f\n"
    "  movl $1, (%eax)\n"
    "1:\n"
    "  ret\n"
    "_morquill_sigterm_restorer:\n"
    "  movl $173, %eax\n"  // rt_sigreturn
    "  int $0x80\n");
extern "C" {
volatile long* morquill_sigterm_flag = nullptr;
}

bool catch_sigterm_under_wine(volatile long* flag) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return false;
  using HostVersionFn = void(__cdecl*)(const char** sysname, const char** release);
  const auto host_version = reinterpret_cast<HostVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_host_version")));
  const char* sysname = nullptr;
  const char* release = nullptr;
  if (host_version == nullptr) return false;
  host_version(&sysname, &release);
  if (sysname == nullptr || std::strcmp(sysname, "Linux") != 0) return false;

  morquill_sigterm_flag = flag;
  KernelSigaction action{};
  action.handler = reinterpret_cast<void*>(&morquill_sigterm_handler);
  action.flags = kSaSiginfo | kSaRestart | kSaRestorer;
  action.restorer = reinterpret_cast<void*>(&morquill_sigterm_restorer);
  long result = 0;
  asm volatile("int $0x80"
               : "=a"(result)
               : "a"(kSysRtSigaction), "b"(kSigTerm), "c"(&action), "d"(0), "S"(8)
               : "memory");
  return result == 0;
}

}  // namespace morquill
