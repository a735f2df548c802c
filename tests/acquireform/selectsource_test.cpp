// The pack's dialog path of source selection, driven through
// TQXAcquireParams::SelectSource with the headless UI backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "acquire/acquireform.h"
#include "acquire/quorvexio.h"
#include "imaging/globalsettings.h"
#include "imaging/multibitmap.h"
#include "platform/ui.h"
#include "protocol/twain.h"
#include "twain/twainparams.h"
#include "tests/support/support.h"

namespace {

const char* const kNoDevices = "No acquisition devices could be located on your computer.";

// Leaves the TWAIN source list as an enumeration by the DSM would have.
void InstallTwainSources(TQXTwainParams& tp, std::initializer_list<const char*> names) {
  tp.SourceListData().clear();
  for (const char* n : names) {
    TW_IDENTITY id;
    std::memset(&id, 0, sizeof(id));
    std::strncpy(id.ProductName, n, sizeof(id.ProductName) - 1);
    tp.SourceListData().push_back(id);
  }
  tp.SetSourceListValid(true);
}

class SelectSourceTest : public qx::test::ProcessStateTest {
 protected:
  void SetUp() override { qx::SetUiBackend(&qx::HeadlessBackend()); }

  static int Count(const std::string& what) {
    const auto h = qx::HeadlessBackend().History();
    return static_cast<int>(
        std::count_if(h.begin(), h.end(), [&](const auto& s) { return s.what == what; }));
  }
};

TEST_F(SelectSourceTest, NoSourcesShowsTheErrorAndNotTheDialog) {
  // No API objects attached: every listing is empty.
  TQXAcquireParams params(nullptr);
  EXPECT_FALSE(params.SelectSource({}));
  const auto h = qx::HeadlessBackend().History();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].what, "dialog");
  EXPECT_EQ(h[0].text, kNoDevices);
  EXPECT_EQ(h[0].type, qx::mtError);
  EXPECT_EQ(h[0].buttons, qx::MsgDlgButtons({qx::mbOK}));
  EXPECT_EQ(h[0].x, -1);
  EXPECT_EQ(h[0].y, -1);
}

TEST_F(SelectSourceTest, TheViewSeesTheFilledPreselectedDialogBeforeItIsShown) {
  TQuorvexMView view;
  TQuorvexMIO& io = TQuorvexMIO::Of(view);
  TQXAcquireParams& params = io.AcquireParams();

  for (TQXAcquireApis apis : {TQXAcquireApis{}, TQXAcquireApis{qxaTwain, qxaDCIM},
                              TQXAcquireApis{qxaWIA, qxaDCIM}, TQXAcquireApis{qxaDCIM}}) {
    TQXListItems expected;
    params.FillListWithSources(expected, apis, false);
    const std::string current = RawDeviceStr(params.SelectedSource());

    int calls = 0;
    view.OnShowDialog = [&](qx::TQXComponent* sender, TQXDialogType type, void* form) {
      ++calls;
      EXPECT_EQ(sender, &view);
      EXPECT_EQ(type, qxfAcquireSource);
      auto* f = static_cast<TQXAcquireForm*>(form);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->Kind(), "QXAcquireForm");
      EXPECT_EQ(f->lbxSources.Items.Items(), expected.Items());  // unsorted, raw strings
      EXPECT_EQ(f->SelectedSource(), expected.IndexOf(current) >= 0 ? current : "");
      EXPECT_FALSE(f->HaveActivated());
    };
    qx::HeadlessBackend().PushModalScript([](qx::FormModel& m) {
      return static_cast<TQXAcquireForm&>(m).PressCancel();
    });
    EXPECT_FALSE(params.SelectSource(apis));
    EXPECT_EQ(calls, 1) << int(apis.Bits());
    qx::HeadlessBackend().Clear();
  }

  // Exactly one of TWAIN or WIA goes to that API's own dialog instead.
  int calls = 0;
  view.OnShowDialog = [&](qx::TQXComponent*, TQXDialogType, void*) { ++calls; };
  params.SelectSource({qxaTwain});
  params.SelectSource({qxaWIA});
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Count("modal:QXAcquireForm"), 0);
}

TEST_F(SelectSourceTest, EmptinessIsJudgedAfterTheViewAdjustedTheDialog) {
  TQuorvexMView view;
  TQXAcquireParams& params = TQuorvexMIO::Of(view).AcquireParams();

  // The application empties the list: the error, no dialog.
  view.OnShowDialog = [](qx::TQXComponent*, TQXDialogType, void* form) {
    static_cast<TQXAcquireForm*>(form)->lbxSources.Items.Clear();
  };
  EXPECT_FALSE(params.SelectSource({}));
  EXPECT_EQ(Count("modal:QXAcquireForm"), 0);
  EXPECT_EQ(Count("dialog"), 1);
  qx::HeadlessBackend().Clear();

  // The application supplies rows of its own: the dialog is shown.
  view.OnShowDialog = [](qx::TQXComponent*, TQXDialogType, void* form) {
    auto& items = static_cast<TQXAcquireForm*>(form)->lbxSources.Items;
    items.Clear();
    items.Add("Flatbed||0||TWN||SCN");
  };
  qx::HeadlessBackend().PushModalScript([](qx::FormModel& m) {
    return static_cast<TQXAcquireForm&>(m).PressCancel();
  });
  EXPECT_FALSE(params.SelectSource({}));
  EXPECT_EQ(Count("modal:QXAcquireForm"), 1);
  EXPECT_EQ(Count("dialog"), 0);
}

TEST_F(SelectSourceTest, OkSelectsTheChosenRowThroughItsRawString) {
  TQuorvexMView view;
  TQXAcquireParams& params = TQuorvexMIO::Of(view).AcquireParams();
  ASSERT_EQ(params.SelectedSourceApi(), qxaTwain);

  view.OnShowDialog = [](qx::TQXComponent*, TQXDialogType, void* form) {
    auto& items = static_cast<TQXAcquireForm*>(form)->lbxSources.Items;
    items.Clear();
    items.Add("Flatbed||0||TWN||SCN");
    // A DCIM source index that no device has: selecting it switches the API
    // and reports failure.
    items.Add("Card||99||DCM||DRV");
  };

  // Cancel: nothing changes.
  qx::HeadlessBackend().PushModalScript([](qx::FormModel& m) {
    auto& f = static_cast<TQXAcquireForm&>(m);
    f.ClickRow(1);
    return f.PressCancel();
  });
  EXPECT_FALSE(params.SelectSource({}));
  EXPECT_EQ(params.SelectedSourceApi(), qxaTwain);

  // OK on row 1: SetSourceByStr of that row.
  std::string captionSeen;
  qx::HeadlessBackend().PushModalScript([&](qx::FormModel& m) {
    auto& f = static_cast<TQXAcquireForm&>(m);
    f.ClickRow(1);
    captionSeen = f.Caption;
    return f.PressOK();
  });
  EXPECT_FALSE(params.SelectSource({qxaDCIM, qxaTwain}));
  EXPECT_EQ(params.SelectedSourceApi(), qxaDCIM);
  EXPECT_EQ(captionSeen, "Select Acquire Device");  // activated before the user acted
}

TEST_F(SelectSourceTest, NewIOObjectPreselectsTheFirstTwainSourceAndOkSelectsAnother) {
  TQuorvexMIO io;
  InstallTwainSources(io.TwainParams(), {"Zeta Flatbed Scan", "Office WebCam", "Plain Device"});
  std::vector<std::string> rows;
  bool okEnabled = false;
  qx::HeadlessBackend().PushModalScript([&](qx::FormModel& m) {
    auto& f = static_cast<TQXAcquireForm&>(m);
    f.FormActivate();
    rows = f.lbxSources.Items.Items();
    okEnabled = f.btnOK.Enabled;
    EXPECT_EQ(f.lbxSources.ItemIndex, 0);
    f.ClickRow(2);
    return f.PressOK();
  });
  EXPECT_TRUE(io.SelectAcquireSource({qxaTwain, qxaDCIM}));
  ASSERT_GE(rows.size(), 3u);
  // TWAIN rows come first, in source-list order, as raw device strings.
  EXPECT_EQ(rows[0], "Zeta Flatbed Scan||0||TWN||SCN");
  EXPECT_EQ(rows[1], "Office WebCam||1||TWN||CAM");
  EXPECT_EQ(rows[2], "Plain Device||2||TWN||---");
  EXPECT_TRUE(okEnabled);
  EXPECT_EQ(io.TwainParams().SelectedSource(), 2);
  EXPECT_EQ(io.AcquireParams().SelectedSourceApi(), qxaTwain);

  // Without a script the default button is OK on the preselected row.
  EXPECT_TRUE(io.SelectAcquireSource({}));
  EXPECT_EQ(io.TwainParams().SelectedSource(), 2);
}

TEST_F(SelectSourceTest, SingleImageViewAnnouncesTheDialog) {
  TQuorvexView view;
  TQuorvexIO& io = TQuorvexIO::Of(view);
  qx::TQXComponent* sender = nullptr;
  view.OnShowDialog = [&](qx::TQXComponent* s, TQXDialogType, void* form) {
    sender = s;
    auto& items = static_cast<TQXAcquireForm*>(form)->lbxSources.Items;
    items.Clear();  // also clears any preselection
    items.Add("Phone||0||DCM||DEV");
  };
  // No script: the headless backend takes the default button. Nothing is
  // selected, so that is Cancel.
  EXPECT_FALSE(io.AcquireParams().SelectSource({}));
  EXPECT_EQ(sender, &view);
  EXPECT_EQ(Count("modal:QXAcquireForm"), 1);
}

}  // namespace
