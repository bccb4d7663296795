// Presses OK on the driver's notices, so that tests can drive failing entry
// points on a machine where no one is there to dismiss a message box.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace morquill::test {

// A dismissed message box: its title and its text.
struct Notice {
  std::wstring title;
  std::wstring text;
};

// While one of these lives, a thread timer looks for message boxes of the
// calling thread and presses their OK button. A message box blocks in its
// own modal loop, and that loop dispatches the thread's timers, so the timer
// runs inside the very MessageBox call it ends. One per thread at a time.
class NoticeDismisser {
 public:
  NoticeDismisser() {
    active_ = this;
    timer_ = SetTimer(nullptr, 0, kPollMs, on_timer);
  }
  ~NoticeDismisser() {
    if (timer_ != 0) KillTimer(nullptr, timer_);
    active_ = nullptr;
  }
  NoticeDismisser(const NoticeDismisser&) = delete;
  NoticeDismisser& operator=(const NoticeDismisser&) = delete;

  bool armed() const { return timer_ != 0; }
  // Every notice dismissed so far, oldest first.
  const std::vector<Notice>& notices() const { return notices_; }
  std::size_t count() const { return notices_.size(); }
  std::size_t count(const std::wstring& text) const {
    return static_cast<std::size_t>(std::count_if(notices_.begin(), notices_.end(),
                                                  [&](const Notice& n) { return n.text == text; }));
  }

 private:
  static constexpr UINT kPollMs = 20;
  // The static control that holds a message box's text.
  static constexpr int kMessageBoxTextId = 0xFFFF;

  static void CALLBACK on_timer(HWND, UINT, UINT_PTR, DWORD) {
    if (active_ != nullptr) EnumThreadWindows(GetCurrentThreadId(), on_window, 0);
  }

  static BOOL CALLBACK on_window(HWND window, LPARAM) {
    wchar_t class_name[16] = {};
    GetClassNameW(window, class_name, 16);
    if (std::wstring(class_name) != L"#32770") return TRUE;
    NoticeDismisser& self = *active_;
    // A box that got its OK may still exist until its loop has run once more.
    if (std::find(self.pressed_.begin(), self.pressed_.end(), window) != self.pressed_.end()) {
      return TRUE;
    }
    self.pressed_.push_back(window);
    self.notices_.push_back(
        {window_text(window), window_text(GetDlgItem(window, kMessageBoxTextId))});
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return TRUE;
  }

  static std::wstring window_text(HWND window) {
    if (window == nullptr) return {};
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
  }

  static inline thread_local NoticeDismisser* active_ = nullptr;
  UINT_PTR timer_ = 0;
  std::vector<HWND> pressed_;
  std::vector<Notice> notices_;
};

}  // namespace morquill::test
