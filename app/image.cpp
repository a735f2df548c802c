/*
 * Holds a converted copy of the bitmap as a QImage and schedules a repaint whenever the picture or
 * a scaling flag changes. DrawRect works out the target rectangle, and paintEvent draws into it
 * with smooth scaling.
 */
#include "app/image.h"

#include <QPainter>

#include "imaging/bitmap.h"
#include "ui/qt/qimageconv.h"

TImage::TImage(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

void TImage::Assign(const TQXBitmap* bmp) {
  SetPicture(bmp ? qx::ToQImage(*bmp) : QImage());
}

void TImage::SetPicture(const QImage& img) {
  picture_ = img;
  update();
}

void TImage::SetStretch(bool v) {
  stretch_ = v;
  update();
}

void TImage::SetProportional(bool v) {
  proportional_ = v;
  update();
}

QRect TImage::DrawRect() const {
  if (picture_.isNull()) return QRect();
  const int cw = width(), ch = height();
  const int pw = picture_.width(), ph = picture_.height();
  if (!proportional_) return stretch_ ? QRect(0, 0, cw, ch) : QRect(0, 0, pw, ph);
  // Proportional without Stretch leaves pictures that fit at their size.
  if (!stretch_ && pw <= cw && ph <= ch) return QRect(0, 0, pw, ph);
  if (cw <= 0 || ch <= 0) return QRect(0, 0, 0, 0);
  // Fit the picture: whichever side reaches the area's edge first decides.
  int w, h;
  // Example: in a 457 x 265 area, a 1000 x 500 picture gives 457 * 500 = 228500, which is at most
  // 265 * 1000 = 265000. The width decides, and the height is 500 * 457 / 1000 = 228.
  if (static_cast<int64_t>(cw) * ph <= static_cast<int64_t>(ch) * pw) {
    w = cw;
    h = static_cast<int>(static_cast<int64_t>(ph) * cw / pw);
  } else {
    h = ch;
    w = static_cast<int>(static_cast<int64_t>(pw) * ch / ph);
  }
  // The minimum of one keeps a very thin picture at least one pixel wide and high after the
  // integer division.
  return QRect(0, 0, std::max(w, 1), std::max(h, 1));
}

void TImage::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(DrawRect(), picture_);
}
