// A small drawing surface and control description for owner-drawn rows.
//
// Owner-drawn list and combo box rows are painted through `Canvas`: the
// control chooses the brush and font colours (selected or normal) and the
// item painter fills, writes and draws images with them. The Qt backend
// supplies a QPainter canvas; `RecordingCanvas` keeps every operation so
// painting rules can be checked without a display.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace qx {

// Colour as 0x00RRGGBB.
using TColor = uint32_t;

// System colours (the classic light theme).
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clWindow = 0xFFFFFF;
constexpr TColor clWindowText = 0x000000;
constexpr TColor clBtnFace = 0xF0F0F0;
constexpr TColor clBtnShadow = 0xA0A0A0;
constexpr TColor clHighlight = 0x0078D7;
constexpr TColor clHighlightText = 0xFFFFFF;
constexpr TColor clGrayText = 0x6D6D6D;

// An image a canvas can draw: row-major 0xAARRGGBB pixels, alpha 0 is
// transparent.
struct CanvasImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;

  CanvasImage() = default;
  CanvasImage(int width, int height, uint32_t fill = 0);
  bool IsEmpty() const { return Width <= 0 || Height <= 0; }
  // 0 (transparent) outside the image.
  uint32_t Pixel(int x, int y) const;
  void SetPixel(int x, int y, uint32_t argb);
};

// The greyed look of an image drawn for a disabled control: every opaque
// pixel becomes a light grey of its own luminance; transparency is kept.
CanvasImage DisabledImage(const CanvasImage& image);

class Canvas {
 public:
  virtual ~Canvas() = default;

  TColor BrushColor() const { return brushColor_; }
  void SetBrushColor(TColor c) { brushColor_ = c; }
  TColor FontColor() const { return fontColor_; }
  void SetFontColor(TColor c) { fontColor_ = c; }

  // Fills the rectangle (right and bottom exclusive) with the brush colour.
  virtual void FillRect(const RECT& r) = 0;
  // Writes one line of text in the font colour; (x, y) is its top-left
  // corner.
  virtual void TextOut(int x, int y, const std::string& text) = 0;
  // Draws an image with its top-left corner at (x, y), greyed when
  // `enabled` is false.
  virtual void Draw(int x, int y, const CanvasImage& image, bool enabled) = 0;
  // Height of a line of `text` in the current font.
  virtual int TextHeight(const std::string& text) const = 0;

 private:
  TColor brushColor_ = clWindow;
  TColor fontColor_ = clWindowText;
};

// Images of one size, drawn by index.
class ImageList {
 public:
  explicit ImageList(int width = 16, int height = 16) : width_(width), height_(height) {}

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Count() const { return static_cast<int>(images_.size()); }
  // Appends an image of the list's size and returns its index; an image of
  // another size is refused with -1.
  int Add(const CanvasImage& image);
  // Null for an index out of range.
  const CanvasImage* Image(int index) const;
  void Clear() { images_.clear(); }
  // Draws image `index` on the canvas; an index out of range draws nothing.
  void Draw(Canvas& canvas, int x, int y, int index, bool enabled = true) const;

 private:
  int width_;
  int height_;
  std::vector<CanvasImage> images_;
};

// What an item painter needs to know of the control it paints for.
enum class ControlKind : uint8_t { ListBox, ComboBox, Other };

struct Control {
  ControlKind Kind = ControlKind::Other;
  bool Enabled = true;
  Canvas* canvas = nullptr;  // borrowed; the control's drawing surface
};

// The state of an owner-drawn row, as bits.
enum OwnerDrawState : uint8_t { odNone = 0, odSelected = 1, odFocused = 2, odDisabled = 4 };

// A canvas that paints nothing and keeps every operation with the colours
// that were current, for tests and for measuring layouts.
class RecordingCanvas : public Canvas {
 public:
  enum class OpKind : uint8_t { Fill, Text, Image };
  struct Op {
    OpKind kind;
    RECT rect;          // Fill: the rectangle; Text and Image: x, y in left, top
    std::string text;   // Text
    TColor brushColor;  // brush colour when the operation ran
    TColor fontColor;   // font colour when the operation ran
    CanvasImage image;  // Image: a copy of what was drawn
    bool enabled = true;
  };

  explicit RecordingCanvas(int lineHeight = 13) : lineHeight_(lineHeight) {}

  void FillRect(const RECT& r) override;
  void TextOut(int x, int y, const std::string& text) override;
  void Draw(int x, int y, const CanvasImage& image, bool enabled) override;
  int TextHeight(const std::string& text) const override;

  const std::vector<Op>& Ops() const { return ops_; }
  // The operations of one kind, in order.
  std::vector<Op> OpsOf(OpKind kind) const;
  void Clear() { ops_.clear(); }

 private:
  int lineHeight_;
  std::vector<Op> ops_;
};

}  // namespace qx
