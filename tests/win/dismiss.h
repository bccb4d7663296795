// Finds the message boxes of the calling thread and presses their OK, the one
// place that does: tests drive failing entry points on a machine where no one
// is there to dismiss a box, and read a real box before they press it.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace morquill::test {

inline BOOL CALLBACK collect_message_box(HWND window, LPARAM boxes) {
  wchar_t class_name[16] = {};
  GetClassNameW(window, class_name, 16);
  if (std::wstring(class_name) == L"#32770") {
    reinterpret_cast<std::vector<HWND>*>(boxes)->push_back(window);
  }
  return TRUE;
}

// The message boxes that the calling thread has up: MessageBox makes each a
// dialog of the system's class "#32770", a top-level window of its thread.
inline std::vector<HWND> message_boxes_of_this_thread() {
  std::vector<HWND> boxes;
  EnumThreadWindows(GetCurrentThreadId(), collect_message_box, reinterpret_cast<LPARAM>(&boxes));
  return boxes;
}

// Presses a box's OK as a click would. The box's own loop takes the click when
// it next looks for messages, so this also works from a timer that the loop
// runs, and the MessageBox call then returns IDOK.
inline void press_ok(HWND box) {
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

// The static control that holds a message box's text.
inline constexpr int kMessageBoxTextId = 0xFFFF;

inline std::wstring window_text(HWND window) {
  if (window == nullptr) return {};
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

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

  static void CALLBACK on_timer(HWND, UINT, UINT_PTR, DWORD) {
    if (active_ == nullptr) return;
    NoticeDismisser& self = *active_;
    for (HWND box : message_boxes_of_this_thread()) {
      // A box that got its OK may still exist until its loop has run once more.
      if (std::find(self.pressed_.begin(), self.pressed_.end(), box) != self.pressed_.end()) {
        continue;
      }
      self.pressed_.push_back(box);
      self.notices_.push_back({window_text(box), window_text(GetDlgItem(box, kMessageBoxTextId))});
      press_ok(box);
    }
  }

  static inline thread_local NoticeDismisser* active_ = nullptr;
  UINT_PTR timer_ = 0;
  std::vector<HWND> pressed_;
  std::vector<Notice> notices_;
};

}  // namespace morquill::test
