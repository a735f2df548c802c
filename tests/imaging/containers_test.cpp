/*
 * Checks TQXMultiBitmap, a list of images that each carry their own TIOParams, display time and
 * nonzero id. An image keeps these while other images are inserted or deleted around it. The tests
 * also cover TQuorvexMView's selection rules and image storage, the vector view's bitmap layer,
 * TIOParams defaults, and the global settings singleton. Tagged and TagOf mark an image by its
 * first pixel so that its position can be traced through the changes.
 */
#include <gtest/gtest.h>

#include "imaging/globalsettings.h"
#include "imaging/ioparams.h"
#include "imaging/multibitmap.h"

namespace {

// A 2 x 1 image whose first pixel carries a tag colour.
TQXBitmap Tagged(TQXColor tag) {
  TQXBitmap b(2, 1, qx24RGB);
  b.SetPixel(0, 0, tag);
  return b;
}

TQXColor TagOf(TQXMultiBitmap& m, int idx) {
  TQXBitmap* b = m.GetBitmap(idx);
  // An empty or out-of-range slot gives 0xDEAD, a value no Tagged call here uses.
  return b ? b->GetPixel(0, 0) : 0xDEADu;
}

TEST(MultiBitmap, InsertClampsAndPushesLaterImagesBack) {
  TQXMultiBitmap m;
  // The insert index is clamped into 0..count, so 5 and -3 both land at 0 on an empty list.
  // AppendImage returns the new index, 2.
  EXPECT_EQ(m.InsertImage(5), 0);  // clamped to the count
  EXPECT_EQ(m.InsertImage(-3), 0);
  EXPECT_EQ(m.AppendImage(), 2);
  ASSERT_EQ(m.ImageCount(), 3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m.SetImage(i, Tagged(0x10 + i)));

  // Inserting at 1 shifts 0x11 and 0x12 to slots 2 and 3, and the new slot holds no bitmap.
  EXPECT_EQ(m.InsertImage(1), 1);
  ASSERT_EQ(m.ImageCount(), 4);
  EXPECT_EQ(TagOf(m, 0), 0x10u);
  EXPECT_EQ(m.GetBitmap(1), nullptr);  // the new, empty image
  EXPECT_EQ(TagOf(m, 2), 0x11u);
  EXPECT_EQ(TagOf(m, 3), 0x12u);

  // After slot 0 is deleted, the list is [empty, 0x11, 0x12]. The out-of-range delete leaves the
  // count at 3.
  m.DeleteImage(0);
  m.DeleteImage(10);  // ignored
  EXPECT_EQ(m.ImageCount(), 3);
  EXPECT_EQ(TagOf(m, 1), 0x11u);
  m.Clear();
  EXPECT_EQ(m.ImageCount(), 0);
}

TEST(MultiBitmap, StoresCopiesAndPerImageParameters) {
  TQXMultiBitmap m;
  m.AppendImage();
  TQXBitmap page = Tagged(0x123456);
  // The const-reference overload stores a copy, so later changes to page do not reach the stored
  // image.
  ASSERT_TRUE(m.SetImage(0, page));
  page.SetPixel(0, 0, 0);  // the provider reuses its bitmap
  EXPECT_EQ(TagOf(m, 0), 0x123456u);
  EXPECT_NE(m.GetBitmap(0), &page);

  // An index equal to the count, or a negative index, is refused, and Params gives null there.
  EXPECT_FALSE(m.SetImage(1, page));
  EXPECT_FALSE(m.SetImage(-1, page));
  EXPECT_EQ(m.GetBitmap(1), nullptr);
  EXPECT_EQ(m.Params(1), nullptr);
  EXPECT_EQ(m.Params(-1), nullptr);

  ASSERT_NE(m.Params(0), nullptr);
  EXPECT_EQ(m.Params(0)->DpiX, 150);
  m.Params(0)->DpiX = 300;
  m.SetDTime(0, 100);
  // The image moves to slot 1 together with its parameters and display time. The new slot gets
  // default parameters and time 0, and an out-of-range DTime reads 0.
  m.InsertImage(0);  // parameters travel with their image
  EXPECT_EQ(m.Params(1)->DpiX, 300);
  EXPECT_EQ(m.DTime(1), 100);
  EXPECT_EQ(m.Params(0)->DpiX, 150);
  EXPECT_EQ(m.DTime(0), 0);
  EXPECT_EQ(m.DTime(7), 0);

  // An empty bitmap stored counts as an empty image.
  ASSERT_TRUE(m.SetImage(0, TQXBitmap()));
  EXPECT_EQ(m.GetBitmap(0), nullptr);
}

TEST(MultiBitmap, StoringATemporaryMovesItsPixelsIn) {
  TQXMultiBitmap m;
  m.AppendImage();
  TQXBitmap page = Tagged(0x654321);
  const uint8_t* memory = page.Bits();
  // An out-of-range rvalue store leaves page untouched. An in-range store takes its very buffer
  // and empties page.
  EXPECT_FALSE(m.SetImage(1, std::move(page)));  // out of range: kept
  EXPECT_EQ(page.Bits(), memory);
  ASSERT_TRUE(m.SetImage(0, std::move(page)));
  ASSERT_NE(m.GetBitmap(0), nullptr);
  EXPECT_EQ(m.GetBitmap(0)->Bits(), memory);
  EXPECT_EQ(TagOf(m, 0), 0x654321u);
  EXPECT_TRUE(page.IsEmpty());
}

TEST(MultiBitmap, ImagesKeepTheirParametersAndIdentityWhileOthersComeAndGo) {
  TQXMultiBitmap m;
  m.AppendImage();
  TIOParams* params = m.Params(0);
  const TQXImageId id = m.ImageId(0);
  EXPECT_NE(id, 0u);
  params->Width = 42;
  // Enough insertions in front to make any array of images grow many times.
  for (int i = 0; i < 100; ++i) m.InsertImage(0);
  // After 100 insertions in front, the first image sits at 100. Deleting slot 3, one of the new
  // images, moves it to 99. Its parameter object stays the same one throughout.
  m.DeleteImage(3);
  EXPECT_EQ(m.IndexOfImage(id), 99);
  EXPECT_EQ(m.Params(99), params);
  EXPECT_EQ(params->Width, 42);
  // An unknown index gives id 0, and id 0 is never found.
  EXPECT_EQ(m.ImageId(1000), 0u);
  EXPECT_EQ(m.IndexOfImage(0), -1);

  // A deleted image is not found again, not even through an image that
  // takes its place.
  m.DeleteImage(99);
  m.AppendImage();
  EXPECT_EQ(m.IndexOfImage(id), -1);
  EXPECT_NE(m.ImageId(99), id);
}

TEST(MultiView, InsertWithoutSelectionKeepsTheSelectedIndex) {
  TQuorvexMView v;
  EXPECT_EQ(v.SelectedImage(), -1);
  v.InsertImageEx(0, imsNever);
  EXPECT_EQ(v.SelectedImage(), -1);
  for (int i = 0; i < 4; ++i) v.InsertImageEx(v.ImageCount(), imsNever);
  ASSERT_EQ(v.ImageCount(), 5);
  v.SetSelectedImage(2);
  // With imsNever the selected index stays 2, even though the images behind it moved up. imsAlways
  // selects the inserted image, and index 100 is clamped to the end.
  v.InsertImageEx(0, imsNever);
  EXPECT_EQ(v.SelectedImage(), 2);
  v.InsertImageEx(4, imsAlways);
  EXPECT_EQ(v.SelectedImage(), 4);
  v.InsertImageEx(100, imsAlways);  // clamped to the end, and selected there
  EXPECT_EQ(v.SelectedImage(), v.ImageCount() - 1);
}

TEST(MultiView, SelectionIsClamped) {
  TQuorvexMView v;
  // The selection is clamped to -1..count-1: anything on an empty view gives -1, 9 with two images
  // gives 1, and -5 gives -1.
  v.SetSelectedImage(0);
  EXPECT_EQ(v.SelectedImage(), -1);  // nothing to select
  v.InsertImageEx(0, imsNever);
  v.InsertImageEx(0, imsNever);
  v.SetSelectedImage(9);
  EXPECT_EQ(v.SelectedImage(), 1);
  v.SetSelectedImage(-5);
  EXPECT_EQ(v.SelectedImage(), -1);
}

TEST(MultiView, SetQXBitmapExStoresACopyInTheViewsContainer) {
  TQuorvexMView v;
  v.InsertImageEx(0, imsNever);
  TQXBitmap page = Tagged(0xABCDEF);
  v.SetQXBitmapEx(0, page);
  // The view stored a copy, so freeing page leaves it intact. The view and its container return
  // the same pointer.
  page.Free();
  ASSERT_NE(v.GetBitmap(0), nullptr);
  EXPECT_EQ(v.GetBitmap(0, true)->GetPixel(0, 0), 0xABCDEFu);
  EXPECT_EQ(v.MultiBitmap().GetBitmap(0), v.GetBitmap(0));
  v.SetQXBitmapEx(3, Tagged(1));  // out of range: ignored
  EXPECT_EQ(v.ImageCount(), 1);
  // Each Refresh adds exactly one to RefreshCount.
  const int before = v.RefreshCount();
  v.Refresh();
  EXPECT_EQ(v.RefreshCount(), before + 1);
}

TEST(MultiView, OwnsItsIOObjectAndFreesItFirst) {
  struct Probe : qx::TQXComponent {
    Probe(TQuorvexMView* view, bool* seen) : qx::TQXComponent(view), view_(view), seen_(seen) {}
    // Records whether the view still holds its one image when the probe dies. A true result shows
    // that the view destroys IOObject before its images.
    ~Probe() override { *seen_ = view_->ImageCount() == 1; }  // the view is still whole
    TQuorvexMView* view_;
    bool* seen_;
  };
  bool containerIntact = false;
  {
    TQuorvexMView v;
    v.InsertImageEx(0, imsNever);
    v.IOObject = std::make_unique<Probe>(&v, &containerIntact);
  }
  EXPECT_TRUE(containerIntact);
}

TEST(SingleView, VectorViewHoldsAnImageLayer) {
  TQuorvexVect v;
  // The vector view starts with its bitmap layer on and empty, and the layer can be switched off
  // after an allocation.
  EXPECT_TRUE(v.HasBitmapLayer());
  EXPECT_TRUE(v.Bitmap().IsEmpty());
  v.Bitmap().Allocate(3, 3, qx24RGB);
  v.SetHasBitmapLayer(false);
  EXPECT_FALSE(v.HasBitmapLayer());
  EXPECT_TRUE(v.IsWindowedControl());
}

TEST(IOParams, SetDefaultParamsRestoresEveryField) {
  TIOParams p;
  p.DpiX = 1;
  p.DpiY = 2;
  p.Width = 3;
  p.Height = 4;
  p.OriginalWidth = 5;
  p.OriginalHeight = 6;
  p.BitsPerSample = 16;
  p.SamplesPerPixel = 1;
  p.FileName = "x.bmp";
  p.NativePixelFormat = true;
  p.ColorMap = {1, 2, 3};
  // Restores DPI 150, zero sizes, 8 bits times 3 samples, no file name, no colour map and no
  // native pixel format.
  p.SetDefaultParams();
  EXPECT_EQ(p.DpiX, 150);
  EXPECT_EQ(p.DpiY, 150);
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.Height, 0);
  EXPECT_EQ(p.OriginalWidth, 0);
  EXPECT_EQ(p.OriginalHeight, 0);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_TRUE(p.FileName.empty());
  EXPECT_FALSE(p.NativePixelFormat);
  EXPECT_TRUE(p.ColorMap.empty());
}

TEST(GlobalSettings, OneInstanceWhoseResetRestoresTheDefaults) {
  TQXQuorvexGlobalSettings& g = QXGlobalSettings();
  // Every call returns the same object, so changes made here would last for the whole process.
  // Reset restores the defaults, including a 1048576-byte transfer buffer and no background image.
  EXPECT_EQ(&g, &QXGlobalSettings());
  g.ReleaseTwainResources = true;
  g.ModelessSelectTwainSource = true;
  g.IsInsideTwain = true;
  g.TwainTransferBufferSize = 5;
  g.TwainCropBufferedTransferedImage = false;
  g.DefTempPath = "/tmp/x";
  g.MsgLanguage = msGerman;
  g.UseButtonGlyphsInDialogs = true;
  g.DialogBackgroundStyle = qxdbMetal;
  g.DialogBackgroundImage = std::make_shared<TQXBitmap>(2, 2, qx8g);
  g.Reset();
  EXPECT_FALSE(g.ReleaseTwainResources);
  EXPECT_FALSE(g.ModelessSelectTwainSource);
  EXPECT_FALSE(g.IsInsideTwain);
  EXPECT_EQ(g.TwainTransferBufferSize, 1048576);
  EXPECT_TRUE(g.TwainCropBufferedTransferedImage);
  EXPECT_TRUE(g.DefTempPath.empty());
  EXPECT_EQ(g.MsgLanguage, msSystem);
  EXPECT_FALSE(g.UseButtonGlyphsInDialogs);
  EXPECT_EQ(g.DialogBackgroundStyle, qxdbDefault);
  EXPECT_EQ(g.DialogBackgroundImage, nullptr);
}

}  // namespace
