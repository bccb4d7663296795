// Brings the driver's notices to the console: the relay is the driver's
// MessageBoxW, so each notice is read and reported with or without a desktop,
// and (when told) shown as the real box too. Each OK-only box the calling
// thread raises otherwise is read, reported and (unless told otherwise)
// dismissed; once the run is asked to stop, a box left up is dismissed too.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace morquill {

class NoticeRelay {
 public:
  // `on_notice` gets each box's text (UTF-8, on one line) as the box opens.
  // With `leave_boxes` the boxes stay up for a person to dismiss, until
  // `stop_event` (manual-reset, outliving the relay) is set.
  NoticeRelay(bool leave_boxes, HANDLE stop_event, std::function<void(const std::string&)> on_notice);
  ~NoticeRelay();
  NoticeRelay(const NoticeRelay&) = delete;
  NoticeRelay& operator=(const NoticeRelay&) = delete;

  // Watches the calling thread's windows; false with `error` set if it cannot.
  bool install(std::string& error);

  // Becomes `driver`'s MessageBoxW import; false if it imports none (a
  // driver that forwards to another), whose boxes only the hook then sees.
  bool provide_message_box(HMODULE driver);

  const std::vector<std::string>& notices() const { return notices_; }

 private:
  static LRESULT CALLBACK on_window_message(int code, WPARAM wparam, LPARAM lparam);
  static void CALLBACK on_stop_timer(HWND box, UINT message, UINT_PTR id, DWORD time);
  static int WINAPI driver_message_box(HWND owner, LPCWSTR text, LPCWSTR title, UINT type);
  void on_box_opened(HWND box);
  void take(std::wstring text);
  bool stopping() const { return WaitForSingleObject(stop_event_, 0) == WAIT_OBJECT_0; }

  // Everything below is touched only on the hooked thread, inside its message handling.
  bool leave_boxes_;
  HANDLE stop_event_;
  std::function<void(const std::string&)> on_notice_;
  std::vector<std::string> notices_;
  HHOOK hook_ = nullptr;
  using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
  MessageBoxFn real_message_box_ = nullptr;
  bool showing_ = false;  // a notice taken already is up as a real box
};

}  // namespace morquill
