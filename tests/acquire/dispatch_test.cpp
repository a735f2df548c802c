// The acquire dispatch of TQXAcquireParams: what each API branch does with
// the request, the TWAIN error bookkeeping of the two forms, the keyboard
// focus afterwards, and the system selection dialogs of SelectSource.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "dsmsupport.h"

namespace {

using namespace dsmtest;

class Dispatch : public DsmAcquireTest {
 protected:
  static void FailOpen(bool on) {
    qx::sim::TwainDsmFaults f;
    if (on) {
      qx::sim::TwainTripletFault t;
      t.triplet = {DG_CONTROL, DAT_IDENTITY, MSG_OPENDS};
      f.failTriplets.push_back(t);
    }
    qx::sim::SetTwainDsmFaults(f);
  }
  // The fixture's system directory holds the WIA and portable-device
  // services beside the DSM; a folder without any library stands for a
  // system without them. TearDown restores the directory.
  static void WithoutDeviceServices() { qx::SetSystemDirectory(qx::GetTempPath() + "qx-no-device-services"); }
};

TEST_F(Dispatch, MultiFormKeepsAnEarlierTwainErrorAndSingleFormClearsIt) {
  // The feeder knows every capability the engine asks about, so a
  // successful acquisition records no error of its own.
  TQuorvexMIO mio;
  ASSERT_TRUE(mio.AcquireParams().SetSource(qxaTwain, qx::Variant(kFeeder)));
  mio.TwainParams().SetVisibleDialog(false);
  FailOpen(true);
  EXPECT_FALSE(mio.Acquire(true));
  const int32_t error = mio.TwainParams().LastError;
  const std::string text = mio.TwainParams().LastErrorStr;
  ASSERT_NE(error, 0);
  FailOpen(false);

  ASSERT_TRUE(mio.Acquire(true));
  EXPECT_EQ(mio.MultiBitmap().ImageCount(), kSheets);
  EXPECT_EQ(mio.TwainParams().LastError, error);
  EXPECT_EQ(mio.TwainParams().LastErrorStr, text);

  TQuorvexIO io;
  ASSERT_TRUE(io.AcquireParams().SetSource(qxaTwain, qx::Variant(kFeeder)));
  io.TwainParams().SetVisibleDialog(false);
  io.TwainParams().LastError = error;
  io.TwainParams().LastErrorStr = text;
  ASSERT_TRUE(io.Acquire(false));
  EXPECT_EQ(io.TwainParams().LastError, 0);
  EXPECT_EQ(io.TwainParams().LastErrorStr, "");
}

TEST_F(Dispatch, NoApiAcquiresNothing) {
  TQuorvexMIO mio;
  mio.AcquireParams().SetSelectedSourceApi(qxaNone);
  int finished = 0;
  mio.OnFinishWork = [&](void*) { ++finished; };
  EXPECT_FALSE(mio.Acquire(true));
  EXPECT_EQ(finished, 1);
  TQuorvexIO io;
  io.AcquireParams().SetSelectedSourceApi(qxaNone);
  EXPECT_FALSE(io.Acquire(false));
  EXPECT_EQ(qx::sim::TwainCallCount(""), 0);  // the DSM was not even loaded
}

TEST_F(Dispatch, WiaAndDcimWithoutTheirServicesReportFailure) {
  WithoutDeviceServices();
  for (TQXAcquireApi api : {qxaWIA, qxaDCIM}) {
    for (bool dialog : {true, false}) {
      TQuorvexMIO mio;
      mio.AcquireParams().SetSelectedSourceApi(api);
      mio.AcquireParams().SetWIAVisibleDialog(dialog);
      mio.AcquireParams().SetAborting(true);
      EXPECT_FALSE(mio.Acquire(true)) << int(api);
      EXPECT_FALSE(mio.AcquireParams().Aborting());
      EXPECT_EQ(mio.MultiBitmap().ImageCount(), 0);

      TQuorvexIO io;
      io.AcquireParams().SetSelectedSourceApi(api);
      io.AcquireParams().SetWIAVisibleDialog(dialog);
      EXPECT_FALSE(io.Acquire(false)) << int(api);
      if (api == qxaWIA) {
        // The multi form's temporary bitmap is not left with the WIA object;
        // the single form's destination is.
        EXPECT_EQ(mio.WIAParams().ProcessingBitmap, nullptr);
        EXPECT_EQ(io.WIAParams().ProcessingBitmap, dialog ? nullptr : &io.Bitmap());
        EXPECT_EQ(static_cast<bool>(mio.WIAParams().OnGetPage), !dialog);
      }
    }
  }
  EXPECT_EQ(qx::sim::TwainCallCount(""), 0);
}

TEST_F(Dispatch, FocusGoesBackToTheOwnersWindow) {
  TQuorvexMView view;
  const qx::HWND viewWindow = view.Handle();
  TQuorvexMIO& mio = TQuorvexMIO::Of(view);
  ASSERT_TRUE(mio.AcquireParams().SetSource(qxaTwain, qx::Variant(kFlatbed)));
  mio.TwainParams().SetVisibleDialog(false);
  qx::SetFocus(nullptr);
  ASSERT_TRUE(mio.Acquire(true));
  EXPECT_EQ(qx::GetFocus(), viewWindow);

  // An owner without a window gives the focus to nobody.
  TQuorvexMIO standalone;
  ASSERT_TRUE(standalone.AcquireParams().SetSource(qxaTwain, qx::Variant(kFlatbed)));
  standalone.TwainParams().SetVisibleDialog(false);
  ASSERT_TRUE(standalone.Acquire(true));
  EXPECT_EQ(qx::GetFocus(), nullptr);
}

TEST_F(Dispatch, TwainAloneShowsTheDsmSelectionDialog) {
  TQuorvexMIO mio;
  mio.AcquireParams().SetSelectedSourceApi(qxaNone);
  // The user picks the feeder in the DSM's list.
  std::vector<std::string> listed;
  qx::HeadlessBackend().PushModalScript([&](qx::FormModel& f) {
    auto& list = dynamic_cast<qx::ListChoiceForm&>(f);
    listed = list.Items;
    for (size_t i = 0; i < list.Items.size(); ++i)
      if (list.Items[i] == kFeeder) list.ItemIndex = static_cast<int>(i);
    return qx::mrOk;
  });
  EXPECT_TRUE(mio.SelectAcquireSource({qxaTwain}));
  EXPECT_EQ(listed, (std::vector<std::string>{kFlatbed, kFeeder}));
  EXPECT_EQ(mio.AcquireParams().SelectedSourceApi(), qxaTwain);
  EXPECT_EQ(mio.SelectedAcquireSource().Name, kFeeder);

  qx::HeadlessBackend().PushModalScript([](qx::FormModel&) { return qx::mrCancel; });
  EXPECT_FALSE(mio.SelectAcquireSource({qxaTwain}));
  EXPECT_FALSE(QXTW_IsInsideTwain());
}

TEST_F(Dispatch, WiaAloneWithoutTheServiceChoosesNothing) {
  WithoutDeviceServices();
  TQuorvexMIO mio;
  EXPECT_FALSE(mio.SelectAcquireSource({qxaWIA}));
  EXPECT_EQ(mio.AcquireParams().SelectedSourceApi(), qxaTwain);
  EXPECT_TRUE(qx::HeadlessBackend().History().empty());
}

}  // namespace
