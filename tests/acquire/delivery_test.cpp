// Delivery of acquired pages into the image containers: the multi-image
// object's insertion point and per-page handler, the single-image object,
// the events and their order, DPI equalisation, aborting, and the modeless
// TWAIN sessions of both objects. Everything runs through the DSM and the
// virtual sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsmsupport.h"
#include "imaging/dpi.h"
#include "imaging/exception.h"

namespace {

using namespace dsmtest;

constexpr int kW = 300, kH = 225;  // a page of the small sources at 150 dpi

// A marker image of one pixel whose colour tells it apart.
TQXBitmap Marker(TQXColor c) {
  TQXBitmap b(1, 1, qx24RGB);
  b.Fill(c);
  return b;
}
TQXColor MarkerColor(int i) { return 0x101010u * static_cast<TQXColor>(i + 1); }

class Delivery : public DsmAcquireTest {
 protected:
  // The DSM refuses to open any source.
  static void FailOpen() {
    qx::sim::TwainDsmFaults f = qx::sim::GetTwainDsmFaults();
    qx::sim::TwainTripletFault t;
    t.triplet = {DG_CONTROL, DAT_IDENTITY, MSG_OPENDS};
    f.failTriplets.push_back(t);
    qx::sim::SetTwainDsmFaults(f);
  }
  // Selects a source of the multi-image object with its dialog hidden.
  void Use(TQuorvexMIO& mio, const char* source) {
    ASSERT_TRUE(mio.AcquireParams().SetSource(qxaTwain, qx::Variant(source)));
    mio.TwainParams().SetVisibleDialog(false);
  }
  void Use(TQuorvexIO& io, const char* source) {
    ASSERT_TRUE(io.AcquireParams().SetSource(qxaTwain, qx::Variant(source)));
    io.TwainParams().SetVisibleDialog(false);
  }
};

// ---- Multi-image object --------------------------------------------------------

TEST_F(Delivery, MultiImageObjectStoresEveryFeederPageInItsOwnContainer) {
  TQuorvexMIO mio;
  Use(mio, kFeeder);
  ASSERT_TRUE(mio.Acquire(false));
  TQXMultiBitmap& images = mio.MultiBitmap();
  ASSERT_EQ(images.ImageCount(), kSheets);
  for (int i = 0; i < kSheets; ++i) {
    EXPECT_TRUE(SamePixels(images.GetBitmap(i), ExpectedPage(i + 1, kW, kH))) << "image " << i;
    const TIOParams* p = images.Params(i);
    EXPECT_EQ(p->DpiX, 150);
    EXPECT_EQ(p->DpiY, 150);
    EXPECT_EQ(p->Width, kW);
    EXPECT_EQ(p->Height, kH);
    EXPECT_EQ(images.DTime(i), 100);
  }
}

TEST_F(Delivery, PagesAreInsertedAtTheSelectedImageOrAppended) {
  struct Case {
    bool appendAtEnd;
    std::vector<int> expected;  // per image: marker index, or -(page number)
  };
  const Case cases[] = {
      {false, {0, 1, -1, -2, -3, 2, 3, 4}},
      {true, {0, 1, 2, 3, 4, -1, -2, -3}},
  };
  for (const Case& c : cases) {
    TQuorvexMView view;
    for (int i = 0; i < 5; ++i) {
      view.InsertImageEx(i, imsNever);
      view.SetQXBitmapEx(i, Marker(MarkerColor(i)));
    }
    view.SetSelectedImage(2);
    TQuorvexMIO& mio = TQuorvexMIO::Of(view);
    Use(mio, kFeeder);
    ASSERT_TRUE(mio.Acquire(c.appendAtEnd));
    ASSERT_EQ(view.ImageCount(), 8);
    EXPECT_EQ(view.SelectedImage(), 2);  // inserting does not move the selection
    EXPECT_GE(view.RefreshCount(), 1);
    for (int i = 0; i < 8; ++i) {
      const int want = c.expected[static_cast<size_t>(i)];
      if (want >= 0) {
        ASSERT_NE(view.GetBitmap(i), nullptr);
        EXPECT_EQ(view.GetBitmap(i)->GetPixel(0, 0), MarkerColor(want)) << "image " << i;
      } else {
        EXPECT_TRUE(SamePixels(view.GetBitmap(i), ExpectedPage(-want, kW, kH)))
            << "image " << i << " append " << c.appendAtEnd;
      }
    }
    mio.TwainParams().FreeResources();
  }
}

TEST_F(Delivery, MultiImageEventsComePerPageThenProgressAndFinish) {
  TQuorvexMIO mio;
  Use(mio, kFeeder);
  std::vector<std::string> events;
  std::vector<void*> senders;
  mio.OnAcquireBitmap = [&](void* s, TQXBitmap* b, int dx, int dy, bool& handled) {
    senders.push_back(s);
    events.push_back("acquire " + std::to_string(dx) + "x" + std::to_string(dy) + " " +
                     std::to_string(b->Width()));
    EXPECT_FALSE(handled);
  };
  mio.OnAfterAcquireBitmap = [&](void* s, int idx) {
    senders.push_back(s);
    // The page is stored when the event comes.
    EXPECT_NE(mio.MultiBitmap().GetBitmap(idx), nullptr);
    events.push_back("after " + std::to_string(idx));
  };
  std::vector<int> progress;
  mio.OnProgress = [&](void* s, int per) {
    senders.push_back(s);
    progress.push_back(per);
    if (per == 100) events.push_back("progress 100");
  };
  mio.OnFinishWork = [&](void* s) {
    senders.push_back(s);
    events.push_back("finish");
  };
  ASSERT_TRUE(mio.Acquire(true));
  const std::vector<std::string> expected = {
      "acquire 150x150 300", "after 0", "acquire 150x150 300", "after 1",
      "acquire 150x150 300", "after 2", "progress 100",        "finish"};
  // Progress reported during the transfer may come between the pages; the
  // last report is the final 100.
  std::vector<std::string> withoutTransferProgress;
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i] != "progress 100" || i + 2 == events.size()) withoutTransferProgress.push_back(events[i]);
  EXPECT_EQ(withoutTransferProgress, expected);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  for (void* s : senders) EXPECT_EQ(s, static_cast<void*>(&mio));
}

TEST_F(Delivery, HandledPagesAreDropped) {
  TQuorvexMView view;
  view.InsertImageEx(0, imsNever);
  view.SetQXBitmapEx(0, Marker(MarkerColor(0)));
  TQuorvexMIO& mio = TQuorvexMIO::Of(view);
  Use(mio, kFeeder);
  int offered = 0, after = 0;
  mio.OnAcquireBitmap = [&](void*, TQXBitmap*, int, int, bool& handled) {
    ++offered;
    handled = true;
  };
  mio.OnAfterAcquireBitmap = [&](void*, int) { ++after; };
  bool finished = false;
  mio.OnFinishWork = [&](void*) { finished = true; };
  EXPECT_TRUE(mio.Acquire(false));  // the source did deliver
  EXPECT_EQ(offered, kSheets);
  EXPECT_EQ(after, 0);
  ASSERT_EQ(view.ImageCount(), 1);
  EXPECT_EQ(view.GetBitmap(0)->GetPixel(0, 0), MarkerColor(0));
  EXPECT_TRUE(finished);
}

TEST_F(Delivery, AbortingStopsAfterTheCurrentPage) {
  TQuorvexMIO mio;
  Use(mio, kFeeder);
  mio.OnAfterAcquireBitmap = [&](void*, int) { mio.SetAborting(true); };
  mio.Acquire(true);
  EXPECT_EQ(mio.MultiBitmap().ImageCount(), 1);
  EXPECT_TRUE(mio.Aborting());
  EXPECT_TRUE(mio.AcquireParams().Aborting());
  EXPECT_TRUE(mio.DCIMParams().Aborting());
  // The next acquisition starts afresh.
  mio.OnAfterAcquireBitmap = nullptr;
  ASSERT_TRUE(mio.Acquire(true));
  EXPECT_FALSE(mio.Aborting());
  EXPECT_GT(mio.MultiBitmap().ImageCount(), 1);
}

TEST_F(Delivery, MultiImageObjectEqualisesResolutionsOfEveryPage) {
  for (bool filtered : {false, true}) {
    TQuorvexMIO mio;
    Use(mio, kFlatbed);
    mio.AcquireParams().SetYResolution(75);
    mio.SetAutoAdjustDPI(true);
    mio.SetFilteredAdjustDPI(filtered);
    ASSERT_TRUE(mio.Acquire(true));
    ASSERT_EQ(mio.MultiBitmap().ImageCount(), 1);

    TQXBitmap page = ExpectedPage(1, kW, 113, 150, 75);
    TIOParams p;
    p.DpiX = 150;
    p.DpiY = 75;
    std::unique_ptr<TQXBitmap> expected(QXAdjustDPI(&page, p, filtered));
    ASSERT_NE(expected.get(), &page);
    const TQXBitmap* stored = mio.MultiBitmap().GetBitmap(0);
    EXPECT_TRUE(SamePixels(stored, *expected)) << "filtered " << filtered;
    // The parameters describe the stored image, not the page as it came.
    const TIOParams* params = mio.MultiBitmap().Params(0);
    EXPECT_EQ(params->DpiX, 150);
    EXPECT_EQ(params->DpiY, 150);
    EXPECT_EQ(params->Width, expected->Width());
    EXPECT_EQ(params->Height, expected->Height());
    mio.TwainParams().FreeResources();
  }
}

TEST_F(Delivery, FailingPageHandlerDoesNotEscapeTheMultiImageAcquire) {
  TQuorvexMIO mio;
  Use(mio, kFeeder);
  bool finished = false;
  mio.OnFinishWork = [&](void*) { finished = true; };
  int calls = 0;
  mio.OnAcquireBitmap = [&](void*, TQXBitmap*, int, int, bool&) {
    ++calls;
    throw EQXException("page handler failed");
  };
  EXPECT_NO_THROW(mio.Acquire(true));
  EXPECT_EQ(calls, 1);  // the transfer stops at the failing page
  EXPECT_EQ(mio.MultiBitmap().ImageCount(), 0);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(QXTW_IsInsideTwain());
}

// ---- Single-image object -------------------------------------------------------

TEST_F(Delivery, SingleImageObjectReplacesTheViewsImage) {
  TQuorvexVect vect;
  vect.Bitmap() = Marker(0x123456);
  TQuorvexIO& io = TQuorvexIO::Of(vect);
  Use(io, kFlatbed);
  std::vector<std::string> events;
  io.OnAcquireBitmap = [&](void* s, TQXBitmap* b, int dx, int dy, bool&) {
    EXPECT_EQ(s, static_cast<void*>(&io));
    EXPECT_EQ(b, &vect.Bitmap());
    events.push_back("acquire " + std::to_string(dx) + "x" + std::to_string(dy) + " refresh " +
                     std::to_string(vect.RefreshCount()));
  };
  io.OnProgress = [&](void*, int per) {
    if (per == 100) events.push_back("progress 100 refresh " + std::to_string(vect.RefreshCount()));
  };
  io.OnFinishWork = [&](void*) { events.push_back("finish"); };
  ASSERT_TRUE(io.Acquire(false));
  EXPECT_TRUE(SamePixels(&vect.Bitmap(), ExpectedPage(1, kW, kH)));
  EXPECT_EQ(io.Params().Width, kW);
  EXPECT_EQ(io.Params().Height, kH);
  EXPECT_EQ(io.Params().DpiX, 150);
  const std::vector<std::string> expected = {"acquire 150x150 refresh 0", "progress 100 refresh 1",
                                             "finish"};
  EXPECT_EQ(events, expected);
}

TEST_F(Delivery, ResettingTheParametersDropsTheNativePixelFormat) {
  // A source that scans 16-bit grey.
  qx::sim::TwainSourceProfile grey = SmallFlatbed("Grey Sixteen");
  grey.SetCap(qx::sim::EnumCap(ICAP_PIXELTYPE, TWTY_UINT16, {TWPT_GRAY}, TWPT_GRAY));
  grey.SetCap(qx::sim::EnumCap(ICAP_BITDEPTH, TWTY_UINT16, {8, 16}, 16));
  qx::sim::AddTwainProfile(grey);
  for (bool reset : {false, true}) {
    TQuorvexIO io;
    Use(io, "Grey Sixteen");
    io.Params().NativePixelFormat = true;
    ASSERT_TRUE(io.Acquire(reset));
    EXPECT_EQ(io.Bitmap().PixelFormat(), reset ? qx24RGB : qx16g) << "reset " << reset;
    EXPECT_EQ(io.Bitmap().Width(), kW);
    io.TwainParams().FreeResources();
  }
}

TEST_F(Delivery, SingleImageObjectEqualisesResolutionsAfterATwainAcquisition) {
  TQuorvexIO io;
  Use(io, kFlatbed);
  io.AcquireParams().SetXResolution(75);
  io.SetAutoAdjustDPI(true);
  int seenWidth = 0;
  io.OnAcquireBitmap = [&](void*, TQXBitmap* b, int dx, int dy, bool&) {
    seenWidth = b->Width();  // before the equalisation
    EXPECT_EQ(dx, 75);
    EXPECT_EQ(dy, 150);
  };
  ASSERT_TRUE(io.Acquire(false));
  TQXBitmap page = ExpectedPage(1, 150, kH, 75, 150);
  TIOParams p;
  p.DpiX = 75;
  p.DpiY = 150;
  std::unique_ptr<TQXBitmap> expected(QXAdjustDPI(&page, p, false));
  EXPECT_EQ(seenWidth, 150);
  EXPECT_TRUE(SamePixels(&io.Bitmap(), *expected));
  EXPECT_EQ(io.Params().DpiX, 150);
  EXPECT_EQ(io.Params().DpiY, 150);
  EXPECT_EQ(io.Params().Width, expected->Width());
}

TEST_F(Delivery, SingleImageObjectWithoutABitmapLayerRaisesAfterFinishing) {
  TQuorvexVect vect;
  vect.SetHasBitmapLayer(false);
  TQuorvexIO& io = TQuorvexIO::Of(vect);
  Use(io, kFlatbed);
  bool finished = false;
  io.OnFinishWork = [&](void*) { finished = true; };
  const int before = Calls(kFlatbed);
  EXPECT_THROW(io.Acquire(false), EQXException);
  EXPECT_TRUE(finished);
  EXPECT_EQ(Calls(kFlatbed), before);  // the source was not asked
}

// ---- Modeless sessions -----------------------------------------------------------

// Pumps the calling thread's queue until `done` holds or nothing is pending.
template <class Pred>
void PumpUntil(Pred done) {
  for (int round = 0; round < 1000 && !done(); ++round)
    if (!qx::ProcessMessages()) break;
}

TEST_F(Delivery, ModelessSessionDeliversWhileTheLoopRunsAndTheOwnerClosesIt) {
  TQuorvexMView view;
  for (int i = 0; i < 2; ++i) {
    view.InsertImageEx(i, imsNever);
    view.SetQXBitmapEx(i, Marker(MarkerColor(i)));
  }
  view.SetSelectedImage(1);
  TQuorvexMIO& mio = TQuorvexMIO::Of(view);
  Use(mio, kFeeder);
  std::vector<std::string> events;
  mio.OnAcquireBitmap = [&](void*, TQXBitmap*, int, int, bool&) { events.push_back("acquire"); };
  mio.OnAfterAcquireBitmap = [&](void*, int idx) { events.push_back("after " + std::to_string(idx)); };
  mio.OnAcquireClose = [&](void*) { events.push_back("close"); };
  mio.OnFinishWork = [&](void*) { events.push_back("finish"); };

  ASSERT_TRUE(mio.TwainAcquireOpen());
  EXPECT_TRUE(mio.TwainSessionOpen());
  EXPECT_FALSE(mio.TwainAcquireOpen());  // one session at a time
  EXPECT_TRUE(mio.Acquire(true));        // the session delivers by itself
  EXPECT_TRUE(events.empty()) << "no page before the loop runs";

  PumpUntil([&] { return view.ImageCount() == 2 + kSheets; });
  ASSERT_EQ(view.ImageCount(), 2 + kSheets);
  for (int i = 0; i < kSheets; ++i)
    EXPECT_TRUE(SamePixels(view.GetBitmap(1 + i), ExpectedPage(i + 1, kW, kH))) << i;
  EXPECT_EQ(view.GetBitmap(4)->GetPixel(0, 0), MarkerColor(1));
  EXPECT_TRUE(mio.TwainSessionOpen());

  mio.TwainAcquireClose();
  EXPECT_FALSE(mio.TwainSessionOpen());
  mio.TwainAcquireClose();  // nothing left to close
  const std::vector<std::string> expected = {"acquire", "after 1", "acquire", "after 2",
                                             "acquire", "after 3", "close"};
  EXPECT_EQ(events, expected);
}

// Presses the button of a shown source dialog whose caption is `caption`.
void PressButton(qx::ModelessDialog& dlg, const std::string& caption) {
  for (const auto& b : dlg.Buttons())
    if (b.caption == caption) {
      dlg.Press(b.id);
      return;
    }
  ADD_FAILURE() << "no button " << caption;
}

TEST_F(Delivery, ModelessSessionClosedByTheSource) {
  TQuorvexVect vect;
  TQuorvexIO& io = TQuorvexIO::Of(vect);
  Use(io, kFlatbed);
  io.TwainParams().SetVisibleDialog(true);
  qx::ModelessDialog* dialog = nullptr;
  qx::HeadlessBackend().PushModelessScript([&](qx::ModelessDialog& d) {
    dialog = &d;
    PressButton(d, "Scan");
  });
  std::vector<std::string> events;
  io.OnAcquireBitmap = [&](void*, TQXBitmap*, int, int, bool&) {
    events.push_back("acquire refresh " + std::to_string(vect.RefreshCount()));
  };
  int closes = 0;
  io.OnAcquireClose = [&](void* s) {
    EXPECT_EQ(s, static_cast<void*>(&io));
    ++closes;
    events.push_back("close");
  };
  io.OnFinishWork = [&](void*) { events.push_back("finish"); };

  ASSERT_TRUE(io.TwainAcquireOpen());
  PumpUntil([&] { return vect.RefreshCount() == 1; });
  EXPECT_TRUE(SamePixels(&vect.Bitmap(), ExpectedPage(1, kW, kH)));
  EXPECT_EQ(io.Params().Width, kW);
  ASSERT_NE(dialog, nullptr);

  // The user closes the source's dialog: the session ends by itself.
  PressButton(*dialog, "Cancel");
  PumpUntil([&] { return closes > 0; });
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(io.TwainSessionOpen());
  io.TwainAcquireClose();
  EXPECT_EQ(closes, 1);
  const std::vector<std::string> expected = {"acquire refresh 0", "close"};
  EXPECT_EQ(events, expected);
}

TEST_F(Delivery, ModelessSessionNeedsAViewForTheSingleImageObject) {
  TQuorvexIO io;
  Use(io, kFlatbed);
  EXPECT_FALSE(io.TwainAcquireOpen());
  EXPECT_EQ(Calls(kFlatbed), 0);
}

TEST_F(Delivery, ModelessSessionThatCannotOpenReportsItsClose) {
  TQuorvexMIO mio;
  Use(mio, kFlatbed);
  FailOpen();
  int closes = 0;
  mio.OnAcquireClose = [&](void*) { ++closes; };
  EXPECT_FALSE(mio.TwainAcquireOpen());
  EXPECT_FALSE(mio.TwainSessionOpen());
  EXPECT_EQ(closes, 1);
}

TEST_F(Delivery, DestroyingTheObjectEndsItsModelessSession) {
  int closes = 0;
  {
    TQuorvexMIO mio;
    Use(mio, kFlatbed);
    mio.OnAcquireClose = [&](void*) { ++closes; };
    ASSERT_TRUE(mio.TwainAcquireOpen());
  }
  EXPECT_EQ(closes, 1);
  DrainQueue();  // the source's notification must find no session
  EXPECT_FALSE(QXTW_IsInsideTwain());
}

}  // namespace
