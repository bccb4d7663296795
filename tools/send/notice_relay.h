// Brings the driver's message boxes to the console: each box the calling
// thread raises is read, reported and (unless told otherwise) dismissed, and
// a stop request presses OK on a box that is up.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace morquill {

class NoticeRelay {
 public:
  // `on_notice` gets each box's text (UTF-8, on one line) as the box opens.
  // With `leave_boxes` the boxes stay up for a person to dismiss.
  NoticeRelay(bool leave_boxes, std::function<void(const std::string&)> on_notice);
  ~NoticeRelay();
  NoticeRelay(const NoticeRelay&) = delete;
  NoticeRelay& operator=(const NoticeRelay&) = delete;

  // Watches the calling thread's windows; false with `error` set if it cannot.
  bool install(std::string& error);

  // From any thread: presses OK on the box that is up, and on every later one.
  void stop();

  const std::vector<std::string>& notices() const { return notices_; }

 private:
  static LRESULT CALLBACK on_window_message(int code, WPARAM wparam, LPARAM lparam);
  static void CALLBACK on_stop_timer(HWND box, UINT message, UINT_PTR id, DWORD time);
  void on_box_opened(HWND box);
  void on_box_closed(HWND box);

  bool leave_boxes_;
  std::function<void(const std::string&)> on_notice_;
  std::vector<std::string> notices_;  // only the hooked thread touches it
  HHOOK hook_ = nullptr;
  CRITICAL_SECTION lock_;  // guards box_ and stopping_ against stop()
  HWND box_ = nullptr;     // the box that is up, if any
  bool stopping_ = false;
};

}  // namespace morquill
