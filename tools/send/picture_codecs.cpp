// Picture decoding through the Windows Imaging Component: every frame is
// converted to 32-bit BGRA by the system and then to luma and alpha here.
#include "picture_codecs.h"

#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gif_composer.h"

namespace morquill {
namespace {

// Decodes a picture held in memory and passes it to a callback as luma and alpha. PNM bytes go to
// decode_pnm; other bytes pass through a WIC factory, stream and decoder, and then split by
// container: GIF frames are composed one after another on a shared canvas, while other formats
// yield a single image. Sizes are checked against the limits before pixel buffers are allocated. A
// failure fills the error and returns false, whereas a false from the callback ends decoding with
// the fault still kNone. ComPtr releases the COM objects on each early return.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  // Not copyable: a copy would hold the same pointer without an AddRef, and the object would be
  // released twice.
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  // Releases nothing already held, so each ComPtr is filled once; the loops below declare theirs
  // inside the body for a fresh one per frame.
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

bool fail(PictureError& error, PictureFault fault, std::string message) {
  error.fault = fault;
  error.message = std::move(message);
  return false;
}

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

bool corrupt(PictureError& error, HRESULT hr) {
  return fail(error, PictureFault::kCorrupt, "is corrupt or cut short (the decoder reports " + hresult_text(hr) + ")");
}

// One unsigned metadata value of a GIF block, or `fallback` where the file has none.
unsigned metadata_number(IWICMetadataQueryReader* reader, const wchar_t* name, unsigned fallback) {
  // Callers ignore the result of GetMetadataQueryReader, so a null reader is how a file without
  // metadata arrives here.
  if (reader == nullptr) return fallback;
  PROPVARIANT value;
  // Leaves the variant empty, so that PropVariantClear below is valid even when the query fails. A
  // value of a type other than the four tested keeps the fallback.
  PropVariantInit(&value);
  unsigned number = fallback;
  if (SUCCEEDED(reader->GetMetadataByName(name, &value))) {
    if (value.vt == VT_UI1) number = value.bVal;
    if (value.vt == VT_UI2) number = value.uiVal;
    if (value.vt == VT_UI4) number = value.ulVal;
    if (value.vt == VT_BOOL) number = value.boolVal != 0 ? 1 : 0;
  }
  PropVariantClear(&value);
  return number;
}

// A frame's pixels as 32-bit BGRA, not premultiplied, top row first: all of
// them, or only those of `part` (in the frame's own coordinates).
HRESULT bgra_pixels(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, UINT width_px, UINT height_px,
                    std::vector<std::uint8_t>& bgra, const WICRect* part = nullptr) {
  ComPtr<IWICFormatConverter> converter;
  HRESULT hr = factory->CreateFormatConverter(converter.out());
  if (FAILED(hr)) return hr;
  hr = converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                             WICBitmapPaletteTypeCustom);
  if (FAILED(hr)) return hr;
  if (part != nullptr) {
    width_px = static_cast<UINT>(part->Width);
    height_px = static_cast<UINT>(part->Height);
  }
  // Four bytes per pixel, multiplied in size_t. Callers check the size first: the default limit of
  // 64 Mi pixels gives 256 MiB, which still fits the UINT that CopyPixels takes.
  bgra.assign(std::size_t{width_px} * height_px * 4, 0);
  return converter->CopyPixels(part, width_px * 4, static_cast<UINT>(bgra.size()), bgra.data());
}

void to_image(const std::vector<std::uint8_t>& bgra, int width_px, int height_px, int delay_ms, Image& image) {
  image.width_px = width_px;
  image.height_px = height_px;
  image.delay_ms = delay_ms;
  const std::size_t count = std::size_t(width_px) * std::size_t(height_px);
  image.luma.resize(count);
  image.alpha.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = bgra.data() + 4 * i;
    // The bytes lie in the order blue, green, red, alpha, so red is p[2].
    image.luma[i] = rec601_luma(p[2], p[1], p[0]);
    image.alpha[i] = p[3];
  }
}

// The system decodes each frame; GifComposer puts it on the logical screen.
// Only the part of a frame that lies on the screen is decoded at all.
bool decode_gif(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, UINT frames,
                const std::function<bool(const Image&)>& on_frame, PictureError& error, const DecodeLimits& limits) {
  ComPtr<IWICMetadataQueryReader> screen;
  decoder->GetMetadataQueryReader(screen.out());
  ComPtr<IWICBitmapFrameDecode> first;
  HRESULT hr = decoder->GetFrame(0, first.out());
  if (FAILED(hr)) return corrupt(error, hr);
  UINT first_w = 0;
  UINT first_h = 0;
  first->GetSize(&first_w, &first_h);
  // A file that does not give its logical screen size gets the first frame's size as its canvas.
  const unsigned canvas_w = metadata_number(screen.get(), L"/logscrdesc/Width", first_w);
  const unsigned canvas_h = metadata_number(screen.get(), L"/logscrdesc/Height", first_h);
  // Must precede the composer, which is built with these sizes cast to int.
  if (!check_canvas_limits(canvas_w, canvas_h, limits, error)) return false;

  GifComposer composer(static_cast<int>(canvas_w), static_cast<int>(canvas_h));
  std::vector<std::uint8_t> bgra;
  Image patch;
  for (UINT f = 0; f < frames; ++f) {
    ComPtr<IWICBitmapFrameDecode> frame;
    hr = decoder->GetFrame(f, frame.out());
    if (FAILED(hr)) return corrupt(error, hr);
    ComPtr<IWICMetadataQueryReader> meta;
    frame->GetMetadataQueryReader(meta.out());
    FrameRect rect;
    frame->GetSize(&rect.width_px, &rect.height_px);
    if (!check_decode_limits(rect.width_px, rect.height_px, limits, error)) {
      // The file's own size is its logical screen's: name the frame instead.
      if (error.message.starts_with("is ")) error.message.replace(0, 3, "has a frame of ");
      return false;
    }
    rect.left_px = metadata_number(meta.get(), L"/imgdesc/Left", 0);
    rect.top_px = metadata_number(meta.get(), L"/imgdesc/Top", 0);
    const Disposal disposal = disposal_of_field(metadata_number(meta.get(), L"/grctlext/Disposal", 0));
    // GIF delays count hundredths of a second: 5 becomes 50 ms and 2 stays at 20 ms, while 1 (10
    // ms) or a missing delay is raised to 100 ms.
    int delay_ms = static_cast<int>(metadata_number(meta.get(), L"/grctlext/Delay", 0)) * 10;
    if (delay_ms < kShortestDelayMs) delay_ms = kShortDelayMs;

    // On an 84-pixel-wide screen, a frame 10 wide placed at column 80 shows only its first 4
    // columns, so only those are decoded.
    const CanvasRect visible = composer.visible_part(rect);
    if (!visible.empty()) {
      // In the frame's own coordinates; the visible part starts at or after the frame's corner.
      const WICRect part{static_cast<INT>(std::int64_t{visible.left_px} - rect.left_px),
                         static_cast<INT>(std::int64_t{visible.top_px} - rect.top_px), visible.width_px,
                         visible.height_px};
      hr = bgra_pixels(factory, frame.get(), rect.width_px, rect.height_px, bgra, &part);
      if (FAILED(hr)) return corrupt(error, hr);
      to_image(bgra, visible.width_px, visible.height_px, 0, patch);
    }
    // Runs for a frame wholly off the screen too, so that its disposal still reaches the composer;
    // patch then holds older pixels, and the empty rectangle says that none apply.
    composer.draw(visible, patch, disposal);
    // A GIF of one frame reports delay 0, meaning none given, so it is treated as a still picture
    // and not as an animation.
    if (!on_frame(composer.shown(frames > 1 ? delay_ms : 0))) return false;
  }
  return true;
}

}  // namespace

bool decode_picture(std::span<const std::uint8_t> bytes, const std::function<bool(const Image&)>& on_frame,
                    PictureError& error, const DecodeLimits& limits) {
  error = PictureError{};
  if (bytes.empty()) return fail(error, PictureFault::kEmpty, "is empty");
  if (is_pnm(bytes)) {
    Image image;
    return decode_pnm(bytes, image, error, limits) && on_frame(image);
  }
  // The stream takes its length as a 32-bit DWORD, so the size is bounded before the cast below.
  if (bytes.size() > 0x7FFFFFFF) return fail(error, PictureFault::kTooLarge, "is too large a file to read");

  ComPtr<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.out()));
  if (FAILED(hr)) {
    return fail(error, PictureFault::kUnknownFormat,
                "cannot be read: the Windows Imaging Component is missing (" + hresult_text(hr) + ")");
  }
  ComPtr<IWICStream> stream;
  hr = factory->CreateStream(stream.out());
  if (SUCCEEDED(hr)) {
    // The stream reads the caller's bytes in place, without a copy; they must stay valid until the
    // decoder and stream are released on return.
    hr = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  }
  if (FAILED(hr)) return corrupt(error, hr);
  ComPtr<IWICBitmapDecoder> decoder;
  hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.out());
  // Only this code means that no codec recognised the bytes; other failures are reported as damage
  // to a known format.
  if (hr == WINCODEC_ERR_COMPONENTNOTFOUND) {
    return fail(error, PictureFault::kUnknownFormat, std::string("is not a ") + kPictureFormats + " picture");
  }
  if (FAILED(hr)) return corrupt(error, hr);

  UINT frames = 0;
  hr = decoder->GetFrameCount(&frames);
  if (FAILED(hr)) return corrupt(error, hr);
  if (frames == 0) return fail(error, PictureFault::kCorrupt, "is corrupt: it holds no image");
  if (frames > static_cast<UINT>(kMaxPictureFrames)) {
    return fail(error, PictureFault::kTooLarge,
                "has " + std::to_string(frames) + " frames, more than " + std::to_string(kMaxPictureFrames));
  }
  GUID container{};
  // If this fails, container stays all zero and matches neither format below, so the first frame
  // is decoded.
  decoder->GetContainerFormat(&container);
  if (container == GUID_ContainerFormatGif) return decode_gif(factory.get(), decoder.get(), frames, on_frame, error, limits);

  // An icon holds one picture at several sizes: the largest is the most detailed.
  UINT chosen = 0;
  if (container == GUID_ContainerFormatIco) {
    std::uint64_t best_area = 0;  // 64 bits: a crafted header's sides would wrap a 32-bit product
    for (UINT f = 0; f < frames; ++f) {
      ComPtr<IWICBitmapFrameDecode> frame;
      UINT w = 0;
      UINT h = 0;
      // An entry that cannot be read is skipped, and the first of equal areas wins. If none can be
      // read, chosen stays 0 and the calls below report the failure.
      if (SUCCEEDED(decoder->GetFrame(f, frame.out())) && SUCCEEDED(frame->GetSize(&w, &h)) &&
          std::uint64_t{w} * h > best_area) {
        best_area = std::uint64_t{w} * h;
        chosen = f;
      }
    }
  }
  ComPtr<IWICBitmapFrameDecode> frame;
  hr = decoder->GetFrame(chosen, frame.out());
  if (FAILED(hr)) return corrupt(error, hr);
  UINT w = 0;
  UINT h = 0;
  hr = frame->GetSize(&w, &h);
  if (FAILED(hr)) return corrupt(error, hr);
  // Also keeps both sides within int for the casts to to_image below.
  if (!check_decode_limits(w, h, limits, error)) return false;
  std::vector<std::uint8_t> bgra;
  hr = bgra_pixels(factory.get(), frame.get(), w, h, bgra);
  if (FAILED(hr)) return corrupt(error, hr);
  Image image;
  to_image(bgra, static_cast<int>(w), static_cast<int>(h), 0, image);
  return on_frame(image);
}

}  // namespace morquill
