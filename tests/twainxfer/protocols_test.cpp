// The engine against our DSM in the three ways a source's notices reach it:
// through the callback of a TWAIN 2 DSM, through DAT_EVENT polling when the
// DSM takes no callback, and as window messages from a DSM before TWAIN 2.
// Every mechanism delivers the page, and native transfers arrive as a DIB or
// a TIFF.
#include "tests/twainxfer/xfersupport.h"

namespace xfertest {
namespace {

// NarrowCallback is a DSM that refuses the DAT_CALLBACK2 registration but takes DAT_CALLBACK;
// Polling refuses both.
enum class Route { Callback, NarrowCallback, Polling, WindowMessages };

struct RouteCase {
  const char* name;
  Route route;
};
constexpr RouteCase kRoutes[] = {
    {"TWAIN 2 callback", Route::Callback},
    {"TWAIN 2 callback of the 32-bit registration", Route::NarrowCallback},
    {"TWAIN 2 without a callback", Route::Polling},
    {"DSM before TWAIN 2", Route::WindowMessages},
};

struct MechanismCase {
  const char* name;
  TQXTWTransferMode mode;
  bool useHandle;
  bool nativeTiff;
};
constexpr MechanismCase kMechanisms[] = {
    {"native DIB", tmNative, true, false},
    {"native TIFF", tmNative, true, true},
    {"memory by handle", tmBuffered, true, false},
    {"memory by pointer", tmBuffered, false, false},
    {"file", tmFile, true, false},
};

class Protocols : public XferTest {
 protected:
  // Chooses how notices reach the engine. Faults left by an earlier route are cleared first, then
  // the refusals for this route are injected. Counts are reset last, so ExpectRoute sees only the
  // acquisition's requests.
  void Take(Route route, const std::string& source, bool nativeTiff) {
    qx::sim::SetTwainDsmOlderProtocol(route == Route::WindowMessages);
    qx::sim::UpdateTwainProfile(source, [&](qx::sim::TwainSourceProfile& p) {
      p.nativeTiff = nativeTiff;
      p.faults.failTriplets.clear();
    });
    // Refusing DAT_CALLBACK2 with TWCC_BADPROTOCOL makes the engine fall back to the older
    // registration.
    if (route == Route::Polling || route == Route::NarrowCallback)
      FailTriplet(source, DG_CONTROL, DAT_CALLBACK2, MSG_REGISTER_CALLBACK, TWRC_FAILURE, TWCC_BADPROTOCOL);
    if (route == Route::Polling)
      FailTriplet(source, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, TWRC_FAILURE, TWCC_BADPROTOCOL);
    qx::sim::ResetTwainCallCounts();
  }

  // The route the notices took, by what the engine asked the DSM.
  void ExpectRoute(Route route, const std::string& source) {
    // Events are counted on the source, and entry point requests on the DSM itself (empty party).
    const int events = Calls(source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT);
    const int entryPoints = Calls("", DG_CONTROL, DAT_ENTRYPOINT, MSG_GET);
    switch (route) {
      case Route::Callback:
        EXPECT_EQ(events, 0) << "a source with a callback was asked for events";
        EXPECT_GT(entryPoints, 0);
        EXPECT_GT(Calls(source, DG_CONTROL, DAT_CALLBACK2, MSG_REGISTER_CALLBACK), 0);
        break;
      case Route::NarrowCallback:
        EXPECT_EQ(events, 0) << "a source with a callback was asked for events";
        EXPECT_GT(Calls(source, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK), 0) << "no fallback registration";
        break;
      case Route::Polling:
        EXPECT_GT(events, 0);
        EXPECT_GT(entryPoints, 0);
        EXPECT_GT(Calls(source, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK), 0) << "no fallback registration";
        break;
      // Only the older DSM, which does not answer DF_DSM2, is polled without any entry point being
      // requested.
      case Route::WindowMessages:
        EXPECT_GT(events, 0);
        EXPECT_EQ(entryPoints, 0) << "entry points asked of a DSM that did not answer DF_DSM2";
        break;
    }
  }
};

// Four routes and five mechanisms give 20 single acquisitions, each checked for the page, its
// resolution and the route taken.
TEST_F(Protocols, EveryMechanismDeliversThePageWhicheverWayTheNoticesCome) {
  const TQXBitmap expected = Expected(kWidth, kHeight, qx24RGB, 1);
  for (const RouteCase& r : kRoutes) {
    for (const MechanismCase& m : kMechanisms) {
      SCOPED_TRACE(std::string(r.name) + ", " + m.name);
      Settings s;
      s.mode = m.mode;
      s.useHandle = m.useHandle;
      Use(kFlatbed, s);
      Take(r.route, kFlatbed, m.nativeTiff);
      Outcome single = AcquireSingle();
      ASSERT_TRUE(single.result);
      EXPECT_TRUE(SamePicture(single.bitmap, expected));
      EXPECT_EQ(single.io.DpiX, kDpi);
      ExpectRoute(r.route, kFlatbed);
    }
  }
}

TEST_F(Protocols, FeederBatchArrivesPageByPageThroughEachRoute) {
  for (const RouteCase& r : kRoutes) {
    SCOPED_TRACE(r.name);
    Use(kFeeder);
    // Native TIFF is switched on only for the callback route; the other routes deliver DIBs.
    Take(r.route, kFeeder, r.route == Route::Callback);
    Outcome multi = AcquireMulti();
    ASSERT_TRUE(multi.result);
    ASSERT_EQ(multi.pages.size(), 3u);
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(SamePicture(multi.pages[static_cast<size_t>(i)].bitmap, Expected(kWidth, kHeight, qx24RGB, i + 1)))
          << "page " << i + 1;
    ExpectRoute(r.route, kFeeder);
  }
}

TEST_F(Protocols, ModelessSessionTakesCallbackNoticesThroughItsMessageWindow) {
  Use(kFeeder);
  Take(Route::Callback, kFeeder, false);
  std::deque<Page> pages;
  int closes = 0;
  pgrec rec = QXTWAINAcquireOpen(
      params_, &params_.TwainShared, nullptr, false,
      [&](TQXBitmap* bmp, TIOParams*& io, int, int) {
        Page& page = pages.emplace_back();
        page.bitmap = *bmp;
        io = &page.io;
      },
      [&] { ++closes; });
  ASSERT_NE(rec, nullptr);
  // The callback is registered during the open, so the pages come through the message window and
  // never by DAT_EVENT polling.
  EXPECT_TRUE(rec->callbackRegistered);
  // The notice came during the enable: nothing ran before the loop.
  EXPECT_TRUE(pages.empty());
  // Messages are processed for up to 200 rounds, stopping early once three pages have arrived.
  for (int i = 0; i < 200 && pages.size() < 3; ++i) qx::ProcessMessages();
  EXPECT_EQ(pages.size(), 3u);
  EXPECT_EQ(Calls(kFeeder, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT), 0);
  QXTWAINAcquireClose(rec);
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace xfertest
