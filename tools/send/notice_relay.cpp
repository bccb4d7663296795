// The notice relay: a window-procedure hook on the host's own thread sees each
// message box the driver opens, as the box's dialog starts.
#include "notice_relay.h"

#include <string_view>

#include "wide_text.h"

namespace morquill {
namespace {

// A hook procedure has no context argument; one relay watches one thread.
NoticeRelay* g_relay = nullptr;

// A message box's text sits in the static control 0xFFFF. That id is also
// IDC_STATIC, which any dialog may use for its labels, so it alone says little.
constexpr int kMessageTextId = 0xFFFF;

// A box left up for a person looks at the stop request from its own message
// loop: an OK posted from the console handler's thread went unanswered under Wine.
constexpr UINT_PTR kStopTimer = 1;
constexpr UINT kStopCheckMs = 50;

bool has_class(HWND window, std::wstring_view name) {
  wchar_t class_name[16] = {};
  return GetClassNameW(window, class_name, 16) != 0 && std::wstring_view(class_name) == name;
}

// The driver's notice is a message box with an OK button alone: a dialog of
// the standard class whose controls are its text, at most an icon and one
// button, IDOK. Any other dialog (more buttons, an edit field, labels of its
// own) belongs to someone else and is left alone.
bool is_ok_message_box(HWND window) {
  if (!has_class(window, L"#32770")) return false;
  int texts = 0;
  int icons = 0;
  int buttons = 0;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    const int id = GetDlgCtrlID(child);
    const auto style = static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE));
    if (has_class(child, L"Static") && id == kMessageTextId) {
      ++texts;
    } else if (has_class(child, L"Static") && (style & SS_TYPEMASK) == SS_ICON) {
      ++icons;
    } else if (has_class(child, L"Button") && id == IDOK) {
      ++buttons;
    } else {
      return false;
    }
  }
  return texts == 1 && icons <= 1 && buttons == 1;
}

// The box word-wraps long texts itself; on the console the notice stays one line.
std::string one_line(std::wstring text) {
  for (wchar_t& c : text) {
    if (c == L'\r' || c == L'\n' || c == L'\t') c = L' ';
  }
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return narrow(text);
}

// Posted, so it is pressed from the box's own message loop once that runs.
void press_ok(HWND box) {
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

}  // namespace

NoticeRelay::NoticeRelay(bool leave_boxes, HANDLE stop_event, std::function<void(const std::string&)> on_notice)
    : leave_boxes_(leave_boxes), stop_event_(stop_event), on_notice_(std::move(on_notice)) {}

NoticeRelay::~NoticeRelay() {
  if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
  if (g_relay == this) g_relay = nullptr;
}

bool NoticeRelay::install(std::string& error) {
  g_relay = this;
  SetLastError(0);
  // A thread hook inside our own process needs no module handle.
  hook_ = SetWindowsHookExW(WH_CALLWNDPROCRET, on_window_message, nullptr, GetCurrentThreadId());
  if (hook_ == nullptr) {
    error = "cannot watch for the driver's notices (SetWindowsHookEx error " + std::to_string(GetLastError()) + ")";
    g_relay = nullptr;
    return false;
  }
  return true;
}

LRESULT CALLBACK NoticeRelay::on_window_message(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && g_relay != nullptr) {
    const auto* message = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
    // After WM_INITDIALOG the box holds its text and buttons, and is not yet shown.
    if (message->message == WM_INITDIALOG && is_ok_message_box(message->hwnd)) g_relay->on_box_opened(message->hwnd);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

void NoticeRelay::on_box_opened(HWND box) {
  const HWND text_control = GetDlgItem(box, kMessageTextId);
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(text_control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(text_control, text.data(), static_cast<int>(text.size()))));
  const std::string line = one_line(std::move(text));
  notices_.push_back(line);
  if (on_notice_) on_notice_(line);
  if (!leave_boxes_ || stopping()) {
    press_ok(box);
  } else {
    SetTimer(box, kStopTimer, kStopCheckMs, on_stop_timer);
  }
}

void CALLBACK NoticeRelay::on_stop_timer(HWND box, UINT, UINT_PTR, DWORD) {
  if (g_relay == nullptr || !g_relay->stopping()) return;
  KillTimer(box, kStopTimer);
  press_ok(box);
}

}  // namespace morquill
