// The picture control of the test form: shows one picture, optionally
// scaled into the control's area.
#pragma once
#include <QImage>
#include <QWidget>

class TQXBitmap;

class TImage : public QWidget {
  Q_OBJECT

 public:
  explicit TImage(QWidget* parent = nullptr);

  // Assigning a bitmap stores a copy of it; assigning nothing (null or an
  // empty bitmap) clears the picture.
  void Assign(const TQXBitmap* bmp);
  void SetPicture(const QImage& img);
  void Clear() { SetPicture(QImage()); }
  const QImage& Picture() const { return picture_; }
  bool Empty() const { return picture_.isNull(); }

  // Stretch: the picture is scaled to the control's area. Proportional: the
  // scaling keeps the aspect ratio (and without Stretch only shrinks
  // pictures larger than the area).
  bool Stretch() const { return stretch_; }
  void SetStretch(bool v);
  bool Proportional() const { return proportional_; }
  void SetProportional(bool v);

  // Where the picture is drawn, in control coordinates (top left aligned);
  // empty when there is no picture.
  QRect DrawRect() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QImage picture_;
  bool stretch_ = false;
  bool proportional_ = false;
};
