// Data sources in libraries of their own, hosted by our DSM: found in the
// folder the setting names, opened with the DSM's entry points, their
// messages routed to the application, and a source that throws closed
// without the exception reaching the application.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/twainds/source/testds.h"
#include "tests/twaindsm/dsmfixture.h"
#include "twain/entrypoints.h"
#include "twain/twainparams.h"

namespace {

// The test source's library, loaded by the test too (the same loaded file
// as the DSM's) for its switches and record.
class TestLibrary {
 public:
  TestLibrary() {
    lib_ = qx::LoadLibrary(QX_TEST_DS_LIBRARY);
    if (!lib_) return;
    configure_ = reinterpret_cast<QxTestDsConfigureProc>(qx::GetProcAddress(lib_, "qxtestds_configure"));
    record_ = reinterpret_cast<QxTestDsRecordProc>(qx::GetProcAddress(lib_, "qxtestds_record"));
    post_ = reinterpret_cast<QxTestDsPostProc>(qx::GetProcAddress(lib_, "qxtestds_post"));
  }
  ~TestLibrary() {
    if (configure_) configure_(nullptr);
    if (lib_) qx::FreeLibrary(lib_);
  }
  bool Loaded() const { return configure_ && record_ && post_; }
  TW_UINT16 Post(TW_UINT16 msg) { return post_(msg); }
  void Configure(const QxTestDsConfig& c) { configure_(&c); }
  void Reset() { configure_(nullptr); }
  QxTestDsRecord Record() {
    QxTestDsRecord r;
    record_(&r);
    return r;
  }

 private:
  qx::HMODULE lib_ = nullptr;
  QxTestDsConfigureProc configure_ = nullptr;
  QxTestDsRecordProc record_ = nullptr;
  QxTestDsPostProc post_ = nullptr;
};

class LibrarySourceDsm : public dsmtest::DsmTest {
 protected:
  void SetUp() override {
    setenv("QX_TWAIN_DS_PATH", QX_TEST_DS_DIR, 1);
    DsmTest::SetUp();
    ASSERT_TRUE(lib_.Loaded()) << QX_TEST_DS_LIBRARY;
    lib_.Reset();
  }
  void TearDown() override {
    DsmTest::TearDown();
    unsetenv("QX_TWAIN_DS_PATH");
  }
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    TW_IDENTITY id{};
    for (TW_UINT16 rc = app.Mgr(DAT_IDENTITY, MSG_GETFIRST, &id); rc == TWRC_SUCCESS;
         rc = app.Mgr(DAT_IDENTITY, MSG_GETNEXT, &id))
      names.push_back(dsmtest::Name(id));
    return names;
  }
  TestLibrary lib_;
};

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  for (const auto& x : v)
    if (x == s) return true;
  return false;
}

TEST_F(LibrarySourceDsm, ListedOnlyWhileTheSettingNamesItsFolder) {
  app.OpenDsm();
  std::vector<std::string> names = Listing();
  EXPECT_TRUE(Contains(names, QX_TESTDS_PRODUCT));
  EXPECT_TRUE(Contains(names, "Test Flatbed"));
  setenv("QX_TWAIN_DS_PATH", (std::string(QX_TEST_DS_DIR) + "/none").c_str(), 1);
  names = Listing();
  EXPECT_FALSE(Contains(names, QX_TESTDS_PRODUCT)) << "the scan was not refreshed for the new setting";
  EXPECT_TRUE(Contains(names, "Test Flatbed"));
}

TEST_F(LibrarySourceDsm, OpenHandsTheEntryPointsAndTheSourcesMessagesReachTheApplication) {
  // An older application finds the messages among its window messages; a
  // TWAIN 2 application without a callback in the answers of DAT_EVENT.
  for (bool twain2 : {false, true}) {
    SCOPED_TRACE(twain2 ? "TWAIN 2 application" : "older application");
    lib_.Reset();
    app.id = dsmtest::AppIdentity();
    if (twain2) app.id.SupportedGroups |= DF_APP2;
    app.OpenDsm();
    app.OpenSource(QX_TESTDS_PRODUCT);
    EXPECT_TRUE(lib_.Record().entryPointsSet);
    auto received = [&] {
      if (!twain2) return app.Pump();
      std::vector<TW_UINT16> seen;
      TW_EVENT ev{};
      while (app.Ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev) == TWRC_DSEVENT) seen.push_back(ev.TWMessage);
      return seen;
    };
    // The transfer is announced through DSM_Entry while MSG_ENABLEDS runs.
    app.Enable();
    EXPECT_EQ(lib_.Record().xferReadyAccepted, 1);
    EXPECT_EQ(received(), std::vector<TW_UINT16>{MSG_XFERREADY});
    TW_IMAGEINFO info{};
    EXPECT_EQ(app.Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(info.ImageWidth, QxTestDsConfig{}.width);
    // A message the source sends outside any call of the application.
    EXPECT_EQ(lib_.Post(MSG_CLOSEDSREQ), TWRC_SUCCESS);
    EXPECT_EQ(received(), std::vector<TW_UINT16>{MSG_CLOSEDSREQ});
    // Still enabled: the DSM refuses to close it.
    EXPECT_NE(app.Mgr(DAT_IDENTITY, MSG_CLOSEDS, &app.src), TWRC_SUCCESS);
    app.Disable();
    app.CloseSource();
    EXPECT_EQ(lib_.Record().closes, 1);
    // A closed source's messages go nowhere.
    EXPECT_EQ(lib_.Post(MSG_XFERREADY), TWRC_FAILURE);
    app.CloseDsm();
  }
}

TEST_F(LibrarySourceDsm, RefusedEntryPointsFailTheOpenAndCloseTheSource) {
  QxTestDsConfig c;
  c.refuseEntryPoints = true;
  lib_.Configure(c);
  app.OpenDsm();
  TW_IDENTITY src{};
  std::strncpy(src.ProductName, QX_TESTDS_PRODUCT, sizeof src.ProductName - 1);
  EXPECT_EQ(app.Mgr(DAT_IDENTITY, MSG_OPENDS, &src), TWRC_FAILURE);
  EXPECT_NE(app.DsmStatus(), TWCC_SUCCESS);
  const QxTestDsRecord r = lib_.Record();
  EXPECT_EQ(r.opens, 1);
  EXPECT_EQ(r.closes, 1);
  // Once the source accepts them, it opens again.
  lib_.Configure({});
  app.OpenSource(QX_TESTDS_PRODUCT);
  app.CloseSource();
  app.CloseDsm();
}

TEST_F(LibrarySourceDsm, SourceThatThrowsIsClosedAndTheApplicationGetsBummer) {
  QxTestDsConfig c;
  c.throwOnEnable = true;
  c.requestCloseOnClose = true;  // and calls back while the DSM closes it
  lib_.Configure(c);
  app.OpenDsm();
  app.OpenSource(QX_TESTDS_PRODUCT);
  TW_USERINTERFACE ui{};
  ui.hParent = app.window;
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_BUMMER);
  EXPECT_EQ(lib_.Record().closes, 1) << "the source was not closed";
  EXPECT_EQ(lib_.Record().closeRequestsSent, 1);
  // Nothing more reaches the closed source; the application can close it.
  TW_CAPABILITY cap{};
  EXPECT_EQ(app.GetCap(ICAP_PIXELTYPE, MSG_GET, cap), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_BUMMER);
  app.CloseSource();
  EXPECT_EQ(lib_.Record().closes, 1);
  app.CloseDsm();
}

// The engine, through our DSM loaded from disk.
class LibrarySourceEngine : public qx::test::ProcessStateTest {
 protected:
  void SetUp() override {
    setenv("QX_TWAIN_DS_PATH", QX_TEST_DS_DIR, 1);
    ProcessStateTest::SetUp();
    ASSERT_TRUE(lib_.Loaded()) << QX_TEST_DS_LIBRARY;
    lib_.Reset();
  }
  void TearDown() override {
    params_.FreeResources();
    ProcessStateTest::TearDown();
    unsetenv("QX_TWAIN_DS_PATH");
  }
  TestLibrary lib_;
  TQXTwainParams params_{nullptr};
};

TEST_F(LibrarySourceEngine, ListsTheLibrarySourceBesideTheVirtualOnesAndAcquiresItsImage) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < params_.SourceCount(); ++i) names.push_back(params_.SourceName(i));
  EXPECT_TRUE(Contains(names, QX_TESTDS_PRODUCT));
  EXPECT_GT(names.size(), 1u) << "the virtual sources are missing";

  params_.SetVisibleDialog(false);
  ASSERT_TRUE(params_.SelectSourceByName(QX_TESTDS_PRODUCT));
  params_.SetBufferedTransfer(true);
  params_.SetFileTransfer(false);
  TQXBitmap bmp;
  TIOParams io;
  ASSERT_TRUE(QXTW_Acquire(&bmp, false, {}, params_, &io, nullptr, &params_.TwainShared, nullptr, false));
  const QxTestDsConfig c;
  ASSERT_EQ(bmp.Width(), c.width);
  ASSERT_EQ(bmp.Height(), c.height);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      uint8_t rgb[3];
      QxTestDsPixel(x, y, rgb);
      const TQXColor want = (TQXColor{rgb[0]} << 16) | (TQXColor{rgb[1]} << 8) | rgb[2];
      ASSERT_EQ(bmp.GetPixel(x, y), want) << "pixel " << x << "," << y;
    }
  const QxTestDsRecord r = lib_.Record();
  EXPECT_TRUE(r.entryPointsSet);
  EXPECT_EQ(r.xferReadyAccepted, 1);
  EXPECT_EQ(r.opens, r.closes);
}

TEST_F(LibrarySourceEngine, SourceThatThrowsFailsTheAcquisition) {
  QxTestDsConfig c;
  c.throwOnEnable = true;
  lib_.Configure(c);
  params_.SetVisibleDialog(false);
  ASSERT_TRUE(params_.SelectSourceByName(QX_TESTDS_PRODUCT));
  params_.SetBufferedTransfer(true);
  TQXBitmap bmp;
  TIOParams io;
  EXPECT_FALSE(QXTW_Acquire(&bmp, false, {}, params_, &io, nullptr, &params_.TwainShared, nullptr, false));
  // Every session the engine opened ended with the source closed.
  const QxTestDsRecord r = lib_.Record();
  EXPECT_GE(r.opens, 1);
  EXPECT_EQ(r.closes, r.opens);
  EXPECT_EQ(r.xferReadySent, 0);
}

}  // namespace
