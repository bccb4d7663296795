// Text through GDI: drawn black on white into a top-down 32-bit DIB of the
// display's size, then every dark pixel set.
#include "text_picture.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "wide_text.h"

namespace morquill {
namespace {

// Starts with one empty line, so the result is never empty, even for empty text; draw_text relies
// on this when it takes the widest line. A newline at the end adds an empty line, which counts
// towards the height.
std::vector<std::wstring> lines_of(const std::wstring& text) {
  std::vector<std::wstring> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash before any other character, or at the end, is kept as text. There is no way to
    // escape the pair: "C:\new" breaks into "C:" and "ew".
    if (text[i] == L'\n' || (text[i] == L'\\' && i + 1 < text.size() && text[i + 1] == L'n')) {
      if (text[i] == L'\\') ++i;
      lines.emplace_back();
    } else if (text[i] != L'\r') {
      // Carriage returns are dropped, so a CR LF pair makes one break and no stray glyph.
      lines.back() += text[i];
    }
  }
  return lines;
}

// Owns the GDI objects of one drawing, released in reverse order.
struct Canvas {
  // Every handle starts as null and is released only if it was made, so draw_text can return at
  // any step.
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HFONT font = nullptr;
  HGDIOBJ old_bitmap = nullptr;
  HGDIOBJ old_font = nullptr;
  // Points into the bitmap's own memory: it is gone once the bitmap is deleted and is not freed
  // separately.
  void* bits = nullptr;
  ~Canvas() {
    // GDI objects should not be deleted while selected into a device context, so the original ones
    // are put back first.
    if (old_font != nullptr) SelectObject(dc, old_font);
    if (old_bitmap != nullptr) SelectObject(dc, old_bitmap);
    if (font != nullptr) DeleteObject(font);
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (dc != nullptr) DeleteDC(dc);
  }
};

}  // namespace

// Measures every line before drawing any. When the text does not fit, `drawn` already holds the
// face and the size, but its pixels are still blank.
bool draw_text(const std::string& text, const TextStyle& style, DrawnText& drawn, std::string& error) {
  drawn = DrawnText{};
  Canvas canvas;
  canvas.dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = kWidthPx;
  info.bmiHeader.biHeight = -kHeightPx;  // negative: top row first
  info.bmiHeader.biPlanes = 1;
  // At 32 bits a row needs no padding, so the bitmap is one unbroken run of pixels and a single
  // index serves both it and the pixel block.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  if (canvas.dc != nullptr) {
    canvas.bitmap = CreateDIBSection(canvas.dc, &info, DIB_RGB_COLORS, &canvas.bits, nullptr, 0);
  }
  const std::wstring face = widen(style.font);
  // LF_FACESIZE includes the terminating null, so a name may have at most 31 UTF-16 units. The
  // copy writes no null itself; the zeroed struct supplies it.
  if (canvas.bitmap != nullptr && face.size() < LF_FACESIZE) {
    LOGFONTW font{};
    font.lfHeight = -style.font_px;  // negative: the character height, not the cell's
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = NONANTIALIASED_QUALITY;  // every pixel on or off, as the display shows it
    face.copy(font.lfFaceName, face.size());
    canvas.font = CreateFontIndirectW(&font);
  }
  // Each step above is skipped when the one before it failed, so this one test catches them all,
  // and the bitmap tells which message applies.
  if (canvas.font == nullptr) {
    error = canvas.bitmap == nullptr ? "cannot draw text: GDI refused a " + std::to_string(kWidthPx) + " x " +
                                           std::to_string(kHeightPx) + " bitmap"
                                     : "font name '" + style.font + "' is not a font name GDI takes";
    return false;
  }
  canvas.old_bitmap = SelectObject(canvas.dc, canvas.bitmap);
  canvas.old_font = SelectObject(canvas.dc, canvas.font);
  wchar_t used[LF_FACESIZE] = {};
  // Asks for the face actually selected, which font_warning later compares with the one requested.
  GetTextFaceW(canvas.dc, LF_FACESIZE, used);
  drawn.face = narrow(used);
  TEXTMETRICW metrics{};
  GetTextMetricsW(canvas.dc, &metrics);

  const std::vector<std::wstring> lines = lines_of(widen(text));
  std::vector<int> widths;
  for (const std::wstring& line : lines) {
    SIZE size{};
    GetTextExtentPoint32W(canvas.dc, line.c_str(), static_cast<int>(line.size()), &size);
    widths.push_back(size.cx);
  }
  drawn.width_px = *std::max_element(widths.begin(), widths.end());
  drawn.height_px = static_cast<int>(lines.size()) * metrics.tmHeight;
  const std::string how = " in " + drawn.face + " " + std::to_string(style.font_px) + " px";
  if (drawn.width_px > kWidthPx) {
    error = "text is " + std::to_string(drawn.width_px - kWidthPx) + " pixels too wide (" +
            std::to_string(drawn.width_px) + " of " + std::to_string(kWidthPx) + how + ")";
    return false;
  }
  if (drawn.height_px > kHeightPx) {
    error = "text is " + std::to_string(drawn.height_px - kHeightPx) + " pixels too tall (" +
            std::to_string(lines.size()) + (lines.size() == 1 ? " line, " : " lines, ") +
            std::to_string(drawn.height_px) + " of " + std::to_string(kHeightPx) + how + ")";
    return false;
  }

  auto* pixels = static_cast<std::uint32_t*>(canvas.bits);
  // The background must be white before drawing, because the last loop takes every dark pixel as
  // set. kPictureBytes counts pixels here, as the block has one byte for each.
  std::fill(pixels, pixels + kPictureBytes, 0x00FFFFFFu);
  SetTextColor(canvas.dc, RGB(0, 0, 0));
  SetBkMode(canvas.dc, TRANSPARENT);
  const int top_px = (kHeightPx - drawn.height_px) / 2;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int left_px = style.align == Align::kLeft     ? 0
                        : style.align == Align::kRight ? kWidthPx - widths[i]
                                                       : (kWidthPx - widths[i]) / 2;
    TextOutW(canvas.dc, left_px, top_px + static_cast<int>(i) * metrics.tmHeight, lines[i].c_str(),
             static_cast<int>(lines[i].size()));
  }
  // GDI may batch its calls, so the drawing has to be finished before the memory is read directly.
  GdiFlush();
  for (std::size_t i = 0; i < kPictureBytes; ++i) {
    const std::uint32_t p = pixels[i];
    drawn.pixels[i] = rec601_luma((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF) < 128 ? 1 : 0;
  }
  return true;
}

}  // namespace morquill
