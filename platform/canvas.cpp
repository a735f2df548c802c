/*
 * Implements the image helpers, the fixed-size image list and the recording canvas. CanvasImage
 * stores pixels row-major at index y * Width + x; a coordinate out of range writes nothing and
 * reads as transparent. ImageList draws by handing the stored image to Canvas::Draw.
 * RecordingCanvas appends one Op per drawing call and captures the brush and font colours current
 * at that moment.
 */
#include "platform/canvas.h"

namespace qx {

CanvasImage::CanvasImage(int width, int height, uint32_t fill) {
  // A non-positive size leaves the default empty image with no pixels.
  if (width <= 0 || height <= 0) return;
  Width = width;
  Height = height;
  Pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
}

uint32_t CanvasImage::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= Width || y >= Height) return 0;
  return Pixels[static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)];
}

void CanvasImage::SetPixel(int x, int y, uint32_t argb) {
  if (x < 0 || y < 0 || x >= Width || y >= Height) return;
  Pixels[static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)] = argb;
}

CanvasImage DisabledImage(const CanvasImage& image) {
  CanvasImage out = image;
  for (auto& p : out.Pixels) {
    uint32_t a = p >> 24;
    if (a == 0) continue;
    uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    // Integer luma with weights that sum to 1000. Opaque red 0xFFFF0000 gives lum 76 and v = 128 +
    // 38 = 166, so the pixel becomes 0xFFA6A6A6; v always lies in 128..255.
    uint32_t lum = (r * 299 + g * 587 + b * 114) / 1000;
    // Compress into the light half so that the picture reads as inactive.
    uint32_t v = 128 + lum / 2;
    p = (a << 24) | (v << 16) | (v << 8) | v;
  }
  return out;
}

int ImageList::Add(const CanvasImage& image) {
  // Only images of exactly the list's size are kept, so every entry has the same size.
  if (image.Width != width_ || image.Height != height_) return -1;
  images_.push_back(image);
  return Count() - 1;
}

const CanvasImage* ImageList::Image(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return &images_[static_cast<size_t>(index)];
}

void ImageList::Draw(Canvas& canvas, int x, int y, int index, bool enabled) const {
  if (const CanvasImage* img = Image(index)) canvas.Draw(x, y, *img, enabled);
}

void RecordingCanvas::FillRect(const RECT& r) {
  ops_.push_back(Op{OpKind::Fill, r, {}, BrushColor(), FontColor(), {}, true});
}

void RecordingCanvas::TextOut(int x, int y, const std::string& text) {
  RECT at;
  at.left = x;
  at.top = y;
  ops_.push_back(Op{OpKind::Text, at, text, BrushColor(), FontColor(), {}, true});
}

void RecordingCanvas::Draw(int x, int y, const CanvasImage& image, bool enabled) {
  RECT at;
  at.left = x;
  at.top = y;
  at.right = x + image.Width;
  at.bottom = y + image.Height;
  ops_.push_back(Op{OpKind::Image, at, {}, BrushColor(), FontColor(), image, enabled});
}

// Every text measures as the fixed line height given at construction, whatever its content.
int RecordingCanvas::TextHeight(const std::string&) const { return lineHeight_; }

std::vector<RecordingCanvas::Op> RecordingCanvas::OpsOf(OpKind kind) const {
  std::vector<Op> out;
  for (const auto& op : ops_)
    if (op.kind == kind) out.push_back(op);
  return out;
}

}  // namespace qx
