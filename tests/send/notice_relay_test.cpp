// The notice relay with other dialogs up on the same thread: it takes the
// driver's notice (raised by the real driver, on a port that does not exist)
// and leaves every other dialog as it is, unread and unpressed.
#include "notice_relay.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The built driver beside the test, as the Windows tests load it.
#include "driver.h"

namespace morquill {
namespace {

// A dialog template in memory: DLGTEMPLATE, then each control DWORD-aligned.
class DialogTemplate {
 public:
  explicit DialogTemplate(const wchar_t* title) {
    const DLGTEMPLATE header{WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 10, 10, 200, 100};
    append(&header, sizeof header);
    words({0, 0});  // no menu, the standard dialog class
    text(title);
  }
  // `atom` is the predefined class: 0x0080 button, 0x0081 edit, 0x0082 static.
  DialogTemplate& control(WORD atom, WORD id, DWORD style, const wchar_t* caption) {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    const DLGITEMTEMPLATE item{WS_CHILD | WS_VISIBLE | style, 0, 10, static_cast<short>(10 + 15 * controls_), 100, 12,
                               id};
    append(&item, sizeof item);
    words({0xFFFF, atom});
    text(caption);
    words({0});  // no creation data
    ++controls_;
    reinterpret_cast<DLGTEMPLATE*>(bytes_.data())->cdit = controls_;
    return *this;
  }
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

 private:
  void append(const void* p, std::size_t n) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + n);
    std::memcpy(bytes_.data() + at, p, n);
  }
  void words(std::initializer_list<WORD> list) {
    for (const WORD w : list) append(&w, sizeof w);
  }
  void text(const wchar_t* s) { append(s, (wcslen(s) + 1) * sizeof(wchar_t)); }

  std::vector<std::uint8_t> bytes_;
  WORD controls_ = 0;
};

constexpr WORD kButton = 0x0080;
constexpr WORD kEdit = 0x0081;
constexpr WORD kStatic = 0x0082;
constexpr WORD kStaticId = 0xFFFF;  // IDC_STATIC, as any dialog's labels have it

// The buttons pressed in a dialog of the test's own.
INT_PTR CALLBACK record_presses(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lparam);
    return TRUE;
  }
  if (message == WM_COMMAND) {
    auto* pressed = reinterpret_cast<std::vector<int>*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (pressed != nullptr) pressed->push_back(LOWORD(wparam));
    return TRUE;
  }
  return FALSE;
}

void pump_messages() {
  for (int i = 0; i < 10; ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
}

class NoticeRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    relay_ = std::make_unique<NoticeRelay>(false, stop_, nullptr);
    std::string error;
    ASSERT_TRUE(relay_->install(error)) << error;
  }
  void TearDown() override {
    relay_.reset();
    CloseHandle(stop_);
  }
  HANDLE stop_ = nullptr;
  std::unique_ptr<NoticeRelay> relay_;
};

TEST_F(NoticeRelayTest, TakesTheDriversNoticeAndLeavesOtherDialogsAlone) {
  struct Case {
    const char* name;
    DialogTemplate dialog;
  };
  Case cases[] = {
      {"a label, OK and Cancel", DialogTemplate(L"Settings")
                                     .control(kStatic, kStaticId, SS_LEFT, L"Apply the new settings?")
                                     .control(kButton, IDOK, BS_DEFPUSHBUTTON, L"OK")
                                     .control(kButton, IDCANCEL, BS_PUSHBUTTON, L"Cancel")},
      {"a label, an edit field and OK", DialogTemplate(L"Name")
                                            .control(kStatic, kStaticId, SS_LEFT, L"Display name:")
                                            .control(kEdit, 100, ES_LEFT | WS_BORDER, L"")
                                            .control(kButton, IDOK, BS_DEFPUSHBUTTON, L"OK")},
      {"two labels and OK", DialogTemplate(L"About")
                                .control(kStatic, kStaticId, SS_LEFT, L"A host program")
                                .control(kStatic, kStaticId, SS_LEFT, L"Version 1")
                                .control(kButton, IDOK, BS_DEFPUSHBUTTON, L"OK")},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> pressed;
    const HWND other = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), c.dialog.get(), nullptr, record_presses,
                                                  reinterpret_cast<LPARAM>(&pressed));
    ASSERT_NE(other, nullptr) << "error " << GetLastError();
    ShowWindow(other, SW_SHOW);

    // A fresh driver each time, so that each open raises its notice.
    test::Driver driver;
    ASSERT_TRUE(driver.load()) << "cannot load morquill.dll beside the test";
    const std::size_t before = relay_->notices().size();
    driver.init();
    driver.open("COM99");
    pump_messages();
    driver.clean_up();
    driver.unload();

    const std::vector<std::string> raised(relay_->notices().begin() + static_cast<std::ptrdiff_t>(before),
                                          relay_->notices().end());
    EXPECT_EQ(raised, std::vector<std::string>{"error: CreateFile"});
    EXPECT_TRUE(IsWindow(other)) << "the other dialog was closed";
    EXPECT_TRUE(pressed.empty()) << "a button of the other dialog was pressed: " << pressed.front();
    DestroyWindow(other);
  }
}

// The box of a question, found from a timer in its own message loop and answered No.
HWND g_asked = nullptr;

BOOL CALLBACK answer_no(HWND window, LPARAM) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (std::wstring(name) != L"#32770") return TRUE;
  g_asked = window;
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, IDNO)));
  return FALSE;
}

void CALLBACK on_answer_timer(HWND, UINT, UINT_PTR, DWORD) { EnumThreadWindows(GetCurrentThreadId(), answer_no, 0); }

// A message box that asks something is no notice of the driver's: it waits
// for its own answer, which the test gives after a while.
TEST_F(NoticeRelayTest, LeavesAMessageBoxWithOtherButtonsToItsOwner) {
  g_asked = nullptr;
  const UINT_PTR timer = SetTimer(nullptr, 0, 300, on_answer_timer);
  const int answer = MessageBoxW(nullptr, L"Save the changes?", L"host", MB_YESNO | MB_TASKMODAL);
  KillTimer(nullptr, timer);
  EXPECT_NE(g_asked, nullptr) << "the box was gone before the test answered it";
  EXPECT_EQ(answer, IDNO) << "the box was answered before the test answered it";
  EXPECT_TRUE(relay_->notices().empty()) << relay_->notices().front();
}

}  // namespace
}  // namespace morquill
