// Delivery of acquired pages into the image containers: the multi-image
// object's insertion point and per-page handler, the single-image object,
// the events and their order, DPI equalisation, aborting, and the modeless
// TWAIN sessions of both objects. Everything runs through the DSM and the
// virtual sources.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

// A page its lender marks disposable moves into the container; any other
// page is copied and the lender's bitmap is left as it was.
TEST_F(Delivery, DisposablePagesMoveIntoTheContainerOthersAreCopied) {
  for (bool disposable : {false, true}) {
    SCOPED_TRACE(testing::Message() << "disposable " << disposable);
    TQuorvexMIO mio;
    Use(mio, kFlatbed);
    TQXBitmap* lent = nullptr;
    const uint8_t* lentPixels = nullptr;
    mio.OnAcquireBitmap = [&](void*, TQXBitmap* b, int, int, bool&) {
      lent = b;
      lentPixels = b->Bits();
      b->SetDisposable(disposable);
    };
    bool checked = false;
    mio.OnAfterAcquireBitmap = [&](void*, int idx) {
      const TQXBitmap* stored = mio.MultiBitmap().GetBitmap(idx);
      ASSERT_NE(stored, nullptr);
      EXPECT_EQ(stored->Bits() == lentPixels, disposable);
      EXPECT_EQ(lent->IsEmpty(), disposable);
      if (!disposable) {
        EXPECT_TRUE(SamePixels(lent, ExpectedPage(1, kW, kH)));
      }
      EXPECT_FALSE(stored->Disposable());
      checked = true;
    };
    ASSERT_TRUE(mio.Acquire(true));
    EXPECT_TRUE(checked);
    ASSERT_EQ(mio.MultiBitmap().ImageCount(), 1);
    EXPECT_TRUE(SamePixels(mio.MultiBitmap().GetBitmap(0), ExpectedPage(1, kW, kH)));
    EXPECT_EQ(mio.MultiBitmap().Params(0)->Width, kW);
  }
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

// Pumps the calling thread's queue until `done` holds or nothing is pending.
template <class Pred>
void PumpUntil(Pred done) {
  for (int round = 0; round < 1000 && !done(); ++round)
    if (!qx::ProcessMessages()) break;
}

// The attributes the provider writes after the page handler land on the page
// itself, whatever OnAfterAcquireBitmap does to the container meanwhile.
// Every page carries its source's caption ("Page n") in FileName, so a page
// described with another image's attributes shows.
class PageAttributes : public Delivery {
 protected:
  using PageOf = std::function<TQXBitmap(int page)>;
  // Checks every image of `images`: a page of the source (page k looks like
  // pageOf(k)) is described as itself, any other image (a marker, or an
  // empty image a handler put in) was never written by the provider.
  // Returns the number of pages found.
  static int ExpectEachImageDescribesItself(TQXMultiBitmap& images, const PageOf& pageOf) {
    int pages = 0;
    for (int i = 0; i < images.ImageCount(); ++i) {
      const TIOParams* p = images.Params(i);
      const TQXBitmap* b = images.GetBitmap(i);
      if (!b || b->Width() == 1) {
        EXPECT_EQ(p->Width, 0) << "image " << i << " is no page but was described as one";
        EXPECT_EQ(p->FileName, "") << "image " << i;
        continue;
      }
      ++pages;
      int page = 0;
      TQXBitmap expected;
      for (int k = 1; k <= kSheets && page == 0; ++k) {
        expected = pageOf(k);
        if (SamePixels(b, expected)) page = k;
      }
      if (page == 0) {
        ADD_FAILURE() << "image " << i << " holds no page of the source";
        continue;
      }
      EXPECT_EQ(p->FileName, "Page " + std::to_string(page)) << "image " << i;
      EXPECT_EQ(p->Width, expected.Width()) << "image " << i;
      EXPECT_EQ(p->Height, expected.Height()) << "image " << i;
      EXPECT_EQ(p->DpiX, 150) << "image " << i;
      EXPECT_EQ(p->DpiY, 150) << "image " << i;
    }
    return pages;
  }
  static TQXBitmap FeederPage(int page) { return ExpectedPage(page, kW, kH); }
  // The flatbed's page scanned at 150 x 75 dpi, resampled to 150 x 150.
  static TQXBitmap EqualisedPage(int page) {
    TQXBitmap scanned = ExpectedPage(page, kW, 113, 150, 75);
    TIOParams p;
    p.DpiX = 150;
    p.DpiY = 75;
    std::unique_ptr<TQXBitmap> adjusted(QXAdjustDPI(&scanned, p, false));
    return *adjusted;
  }
  void UseEqualisingFlatbed(TQuorvexMIO& mio) {
    Use(mio, kFlatbed);
    mio.AcquireParams().SetYResolution(75);
    mio.SetAutoAdjustDPI(true);
  }
  static void AddMarkers(TQuorvexMView& view, int n) {
    for (int i = 0; i < n; ++i) {
      view.InsertImageEx(i, imsNever);
      view.SetQXBitmapEx(i, Marker(MarkerColor(i)));
    }
  }
};

TEST_F(PageAttributes, LandOnThePageWhenTheHandlerInsertsBeforeIt) {
  // From an empty container and from one of two images, so that the
  // handler's insertion makes the container grow after some pages and not
  // after others.
  struct Case {
    int markers;
    bool equalise;  // the flatbed's one page, resampled after the handler
  };
  const Case cases[] = {{0, false}, {2, false}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("markers " + std::to_string(c.markers) + " equalise " + std::to_string(c.equalise));
    TQuorvexMView view;
    AddMarkers(view, c.markers);
    TQuorvexMIO& mio = TQuorvexMIO::Of(view);
    if (c.equalise)
      UseEqualisingFlatbed(mio);
    else
      Use(mio, kFeeder);
    int stored = 0;
    mio.OnAfterAcquireBitmap = [&](void*, int) {
      ++stored;
      view.InsertImageEx(0, imsNever);
    };
    ASSERT_TRUE(mio.Acquire(true));
    const int pages = c.equalise ? 1 : kSheets;
    ASSERT_EQ(stored, pages);
    ASSERT_EQ(view.ImageCount(), c.markers + 2 * pages);
    EXPECT_EQ(ExpectEachImageDescribesItself(view.MultiBitmap(), c.equalise ? EqualisedPage : FeederPage),
              pages);
    mio.TwainParams().FreeResources();
  }
}

TEST_F(PageAttributes, AreDroppedWhenTheHandlerDeletesThePage) {
  struct Case {
    bool appendAtEnd;  // false: the pages go before the markers
    bool equalise;
  };
  const Case cases[] = {{false, false}, {true, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("append " + std::to_string(c.appendAtEnd) + " equalise " + std::to_string(c.equalise));
    TQuorvexMView view;
    AddMarkers(view, 3);
    view.SetSelectedImage(0);
    TQuorvexMIO& mio = TQuorvexMIO::Of(view);
    if (c.equalise)
      UseEqualisingFlatbed(mio);
    else
      Use(mio, kFeeder);
    std::vector<int> stored;
    mio.OnAfterAcquireBitmap = [&](void*, int idx) {
      stored.push_back(idx);
      view.MultiBitmap().DeleteImage(idx);
    };
    ASSERT_TRUE(mio.Acquire(c.appendAtEnd));
    EXPECT_EQ(stored.size(), static_cast<size_t>(c.equalise ? 1 : kSheets));
    ASSERT_EQ(view.ImageCount(), 3);
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(view.GetBitmap(i), nullptr);
      EXPECT_EQ(view.GetBitmap(i)->GetPixel(0, 0), MarkerColor(i));
      const TIOParams* p = view.MultiBitmap().Params(i);
      EXPECT_EQ(p->Width, 0) << "marker " << i;
      EXPECT_EQ(p->FileName, "") << "marker " << i;
    }
    mio.TwainParams().FreeResources();
  }
}

TEST_F(PageAttributes, LandOnTheRightPagesOfAModelessSession) {
  // The handler deletes the second page as soon as it is stored, and puts an
  // empty image in front of the container after every page.
  TQuorvexMView view;
  TQuorvexMIO& mio = TQuorvexMIO::Of(view);
  Use(mio, kFeeder);
  int stored = 0;
  mio.OnAfterAcquireBitmap = [&](void*, int idx) {
    if (++stored == 2) view.MultiBitmap().DeleteImage(idx);
    view.InsertImageEx(0, imsNever);
  };
  ASSERT_TRUE(mio.TwainAcquireOpen());
  PumpUntil([&] { return stored == kSheets; });
  ASSERT_EQ(stored, kSheets);
  mio.TwainAcquireClose();
  EXPECT_EQ(view.ImageCount(), 2 * kSheets - 1);
  EXPECT_EQ(ExpectEachImageDescribesItself(view.MultiBitmap(), FeederPage), kSheets - 1);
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
