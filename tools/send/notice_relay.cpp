// The notice relay: the driver's MessageBoxW import is the relay's own, which
// reads each notice whatever the desktop (there may be none); a window-procedure
// hook on the host's own thread sees each message box that opens, as the box's
// dialog starts, for the boxes left up for a person and any driver whose
// import is not the relay's.
#include "notice_relay.h"

#include <cstdint>
#include <cstring>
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

// The import of `function` from `dll` in `module`'s import table replaced by
// `replacement`; returns what it called before, or null if it imports no such function.
void* replace_import(HMODULE module, const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<std::uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       desc->Name != 0; ++desc) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + desc->Name), dll) != 0 || desc->OriginalFirstThunk == 0) {
      continue;
    }
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0) continue;
      DWORD protect = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protect)) return nullptr;
      void* before = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protect, &protect);
      return before;
    }
  }
  return nullptr;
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

bool NoticeRelay::provide_message_box(HMODULE driver) {
  g_relay = this;
  void* before = replace_import(driver, "user32.dll", "MessageBoxW", reinterpret_cast<void*>(&driver_message_box));
  if (before == nullptr) return false;
  real_message_box_ = reinterpret_cast<MessageBoxFn>(before);
  return true;
}

int WINAPI NoticeRelay::driver_message_box(HWND owner, LPCWSTR text, LPCWSTR title, UINT type) {
  NoticeRelay* relay = g_relay;
  if (relay == nullptr) return IDOK;
  relay->take(text != nullptr ? text : L"");
  if (!relay->leave_boxes_ || relay->stopping() || relay->real_message_box_ == nullptr) return IDOK;
  // The box itself, for a person to read; the hook keeps an eye on the stop request.
  relay->showing_ = true;
  const int pressed = relay->real_message_box_(owner, text, title, type);
  relay->showing_ = false;
  return pressed;
}

void NoticeRelay::take(std::wstring text) {
  const std::string line = one_line(std::move(text));
  notices_.push_back(line);
  if (on_notice_) on_notice_(line);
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
  // A notice the relay took already and now shows is not taken twice.
  if (!showing_) {
    const HWND text_control = GetDlgItem(box, kMessageTextId);
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(text_control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(text_control, text.data(), static_cast<int>(text.size()))));
    take(std::move(text));
  }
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
