// The shipped binaries' stack guard (tools/common/stack_guard.cpp), linked
// into this program as into them: seeded before main, anew in each process,
// and a smashed stack ends the process at once with STATUS_STACK_BUFFER_OVERRUN.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "module_path.h"

extern "C" std::uintptr_t __stack_chk_guard;

namespace {

// stack_guard.cpp's value before seeding, repeated here as the independent expectation.
constexpr std::uintptr_t kUnseeded = 0xbb40e64eu;
constexpr DWORD kStackBufferOverrun = 0xc0000409u;

// Writes past the end of a local array; the stack protector must catch it on return.
__attribute__((noinline)) void smash(std::size_t length) {
  char buffer[16];
  const volatile std::size_t n = length;
  for (std::size_t i = 0; i < n; ++i) reinterpret_cast<volatile char*>(buffer)[i] = 'x';
  std::printf("%c\n", buffer[0]);
}

struct Child {
  DWORD exit_code = 0;
  std::string out;
};

// This program again with ARG, its standard output through a pipe.
Child run_self(const wchar_t* arg) {
  Child child;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return child;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  const std::wstring self = morquill::this_module_path();
  std::wstring command = L"\"" + self + L"\" " + arg;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    ADD_FAILURE() << "cannot start this program again: error " << GetLastError();
    return child;
  }
  char chunk[256];
  DWORD got = 0;
  while (ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0) child.out.append(chunk, got);
  CloseHandle(read_end);
  WaitForSingleObject(process.hProcess, 30000);
  GetExitCodeProcess(process.hProcess, &child.exit_code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return child;
}

TEST(StackGuard, IsSeededBeforeMainAndAnewInEachProcess) {
  EXPECT_NE(__stack_chk_guard, kUnseeded) << "not seeded before main";
  EXPECT_NE(__stack_chk_guard, 0u);
  const Child first = run_self(L"--print-guard");
  const Child second = run_self(L"--print-guard");
  ASSERT_EQ(first.exit_code, 0u) << first.out;
  ASSERT_EQ(second.exit_code, 0u) << second.out;
  EXPECT_NE(first.out, second.out) << "two processes got the same guard: " << first.out;
}

TEST(StackGuard, ASmashedStackEndsTheProcessAtOnce) {
  const Child smashed = run_self(L"--smash");
  EXPECT_EQ(smashed.exit_code, kStackBufferOverrun) << smashed.out;
  EXPECT_EQ(smashed.out.find("returned"), std::string::npos) << "the smashed function returned: " << smashed.out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--print-guard") == 0) {
    std::printf("%08lx\n", static_cast<unsigned long>(__stack_chk_guard));
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--smash") == 0) {
    smash(64);
    std::printf("returned\n");
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
