// Batches and their ends: pending images, the buffer retry, odd block
// offsets, images of unknown length, the caller's abort flag, the user's
// cancel, feeder faults, settings-only dialogs, failures and exceptions in
// the middle of a transfer, nested operations.
#include <stdexcept>

#include "tests/twainxfer/xfersupport.h"

namespace xfertest {
namespace {

// Presses the button of that caption in the source's dialog, from the
// message loop that runs while the dialog is shown.
void ScriptPress(const std::string& caption) {
  // The caption is copied into the script, which the headless backend runs from the dialog's
  // message loop. There is no break, so every button whose caption matches is pressed, and with no
  // match nothing is pressed.
  qx::HeadlessBackend().PushModelessScript([caption](qx::ModelessDialog& d) {
    for (const auto& b : d.Buttons())
      if (b.caption == caption) d.Press(b.id);
  });
}

// A failing ASSERT_TRUE here only returns from this helper, not from the calling test, which then
// goes on with the profile unchanged.
void UpdateProfile(const std::string& name, const std::function<void(qx::sim::TwainSourceProfile&)>& edit) {
  ASSERT_TRUE(qx::sim::UpdateTwainProfile(name, edit));
}

// Every test below relies only on what XferTest provides: Use, the two Acquire modes, the call
// counters, abortFlag and the onPage and onProgress hooks.
class Batches : public XferTest {};

TEST_F(Batches, ThreePendingImagesGiveThreeFreshBitmapsAndOneEndPerImage) {
  Use(kFeeder);
  LogCapture log;
  const Outcome out = AcquireMulti();
  ASSERT_TRUE(out.result);
  ASSERT_EQ(out.pages.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(SamePicture(out.pages[i].bitmap, Expected(kWidth, kHeight, qx24RGB, i + 1)));
    EXPECT_EQ(out.pages[i].io.FileName, "Page " + std::to_string(i + 1));
    EXPECT_EQ(out.pages[i].io.Height, kHeight);
  }
  // Three MSG_ENDXFER and no MSG_RESET: the batch ends because the source has no image left
  // pending, not because the engine dropped any.
  EXPECT_EQ(Calls(kFeeder, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER), 3);
  EXPECT_EQ(Calls(kFeeder, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET), 0);
  // The log line is counted once for each of the three images, so it matches the page count.
  EXPECT_EQ(log.Count("QXTW_XferReadyMulti : getting another image"), 3);
  // After the last image the source is back in state 5 and was disabled.
  EXPECT_TRUE(log.Has("QXTW_AbortAllPendingXfers : Ok"));
  ExpectClosedCleanly(log);
}

// The feeder holds three pages, as the test above shows, but single-image mode stops after the
// first.
TEST_F(Batches, SingleImageModeTakesOneImageAndDiscardsTheRest) {
  Use(kFeeder);
  const Outcome out = AcquireSingle();
  ASSERT_TRUE(out.result);
  EXPECT_TRUE(SamePicture(out.bitmap, Expected(kWidth, kHeight, qx24RGB, 1)));
  // One MSG_ENDXFER for the image taken and one MSG_RESET to drop the two still pending. A single
  // DAT_IMAGEINFO call shows the other images were never started.
  EXPECT_EQ(Calls(kFeeder, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER), 1);
  EXPECT_EQ(Calls(kFeeder, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET), 1);
  EXPECT_EQ(Calls(kFeeder, DG_IMAGE, DAT_IMAGEINFO, MSG_GET), 1);
}

TEST_F(Batches, RejectedBufferIsRetriedOnceWithThePreferredSize) {
  // From here on the feeder rejects every buffer except its preferred 16 KiB one, which is 16384
  // bytes in the log.
  UpdateProfile(kFeeder, [](qx::sim::TwainSourceProfile& p) {
    p.faults.rejectNonPreferredBuffer = true;
    p.preferredBufferSize = 16 * 1024;
  });
  Use(kFeeder);
  {
    LogCapture log;
    const Outcome out = AcquireMulti();
    ASSERT_EQ(out.pages.size(), 3u);
    EXPECT_TRUE(SamePicture(out.pages[2].bitmap, Expected(kWidth, kHeight, qx24RGB, 3)));
    // The first request uses a 1048576-byte buffer (1024 * 1024). In the TWAIN headers rc = 1 and
    // condCode = 10 are TWRC_FAILURE and TWCC_BADVALUE. The engine then reallocates to the
    // preferred 16384 and the retry returns 0.
    EXPECT_TRUE(LogHasInOrder(log, {"AllocXFerBuffer : bufsize = 1048576, actual = 1048576",
                                    "QXTW_XferReadyMulti : rc = 1", "QXTW_XferReadyMulti : condCode = 10",
                                    "QXTW_XferReadyMulti : try to realloc",
                                    "AllocXFerBuffer : bufsize = 16384, actual = 16384",
                                    "QXTW_XferReadyMulti : rc = 0"}));
    // Once per image.
    EXPECT_EQ(log.Count("QXTW_XferReadyMulti : try to realloc"), 3);
    // A rejection that the retry recovers from is not a failed transfer, so the owner's abort flag
    // stays down.
    EXPECT_FALSE(abortFlag.load());
  }
  {
    LogCapture log;
    const Outcome out = AcquireSingle();
    ASSERT_TRUE(out.result);
    EXPECT_TRUE(SamePicture(out.bitmap, Expected(kWidth, kHeight, qx24RGB, 1)));
    // The single-image path's log lines are matched without the space before the colon that the
    // multi-image path writes.
    EXPECT_TRUE(LogHasInOrder(log, {"AllocXFerBuffer: bufsize = 1048576, actual = 1048576",
                                    "AllocXFerBuffer: bufsize = 16384, actual = 16384"}));
  }
}

TEST_F(Batches, SecondRejectionOfTheBufferFailsTheImage) {
  Use(kFeeder);
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi" : "single");
    // Each pass starts with the flag down and the counters at zero, so the single pass cannot
    // affect what the multi pass is judged by.
    abortFlag = false;
    qx::sim::ResetTwainCallCounts();
    FailTriplet(kFeeder, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, TWRC_FAILURE, TWCC_BADVALUE, 0, 2);
    LogCapture log;
    const Outcome out = multi ? AcquireMulti() : AcquireSingle();
    EXPECT_FALSE(out.result);
    EXPECT_TRUE(out.pages.empty());
    // Two requests, the first one and its single retry, and then the image is given up.
    EXPECT_EQ(Calls(kFeeder, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET), 2);
    EXPECT_TRUE(log.Has(multi ? "QXTW_XferReadyMulti : TWRC_FAILURE" : "QXTW_XferReady : TWRC_FAILURE"));
    // A failed memory transfer tells the owner to stop asking (multi only).
    EXPECT_EQ(abortFlag.load(), multi);
    ExpectClosedCleanly(log);
    // The injected failure is removed at the end of each pass, so each pass works only with the
    // failure it set itself.
    UpdateProfile(kFeeder, [](qx::sim::TwainSourceProfile& p) { p.faults.failTriplets.clear(); });
  }
}

TEST_F(Batches, FirstBlockOffsetIsRemovedInMultiImageModeOnly) {
  UpdateProfile(kFlatbed, [](qx::sim::TwainSourceProfile& p) {
    // The source reports its first block as starting at row 100 and sends blocks of 40 rows.
    p.faults.firstYOffset = 100;
    p.faults.blockRows = 40;
  });
  Use(kFlatbed);
  const TQXBitmap page = Expected(kWidth, kHeight, qx24RGB, 1);
  const Outcome multi = AcquireMulti();
  ASSERT_EQ(multi.pages.size(), 1u);
  // Multi-image mode subtracts the first block's offset, so the picture matches the unshifted
  // page.
  EXPECT_TRUE(SamePicture(multi.pages[0].bitmap, page));
  // Single-image mode puts the rows where the blocks say; what fell beyond
  // the bottom is lost and the empty top is cropped away.
  const Outcome single = AcquireSingle();
  ASSERT_TRUE(single.result);
  // Each row lands 100 rows lower. The last 100 rows fall beyond kHeight and are lost, and the 100
  // empty rows at the top are cropped, leaving kHeight - 100 rows of the picture.
  EXPECT_TRUE(SamePicture(single.bitmap, Rows(page, 0, kHeight - 100)));
}

TEST_F(Batches, ImagesOfUnknownLengthAreAssembledAfterTheTransfer) {
  Use(kFeeder);
  // With the length unknown, the source sends rows until the sheet ends and only then tells the
  // height.
  params_.SetUndefinedImageSize(true);
  UpdateProfile(kFeeder, [](qx::sim::TwainSourceProfile& p) {
    p.faults.blockRows = 16;
    p.feederConfig.sheetLengths = {2.0, 1.5};
  });
  // The expected rows fit 75 dpi: 2.0 inches give 150 and 1.5 inches give 112.5, taken as 113. The
  // third sheet is expected at 150 again.
  const int lengths[] = {150, 113, 150};
  {
    LogCapture log;
    const Outcome out = AcquireMulti();
    ASSERT_EQ(out.pages.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(SamePicture(out.pages[i].bitmap, Expected(kWidth, lengths[i], qx24RGB, i + 1)));
      EXPECT_EQ(out.pages[i].io.Height, lengths[i]);
      EXPECT_EQ(out.pages[i].io.FileName, "Page " + std::to_string(i + 1));
    }
    // No percentage can be told while the length is unknown.
    EXPECT_TRUE(out.progress.empty());
    // The image info comes after the data, and the blocks are copied only after that. 150 rows in
    // blocks of 16 make 10 blocks (9 full and one of 6), hence buffers 0 to 9.
    EXPECT_TRUE(LogHasInOrder(log, {"QXTW_XferReadyMulti : DelayImageInfo = True",
                                    "QXTW_XferReadyMulti : get image info", "QXTW_XferReadyMulti : copy buffer 0",
                                    "QXTW_XferReadyMulti : copy buffer 9"}));
    EXPECT_EQ(Calls(kFeeder, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER), 3);
  }
  // Single-image mode takes only the first sheet, so its height is 150, and it too reports no
  // progress.
  const Outcome single = AcquireSingle();
  ASSERT_TRUE(single.result);
  EXPECT_TRUE(SamePicture(single.bitmap, Expected(kWidth, 150, qx24RGB, 1)));
  EXPECT_EQ(single.io.Height, 150);
  EXPECT_TRUE(single.progress.empty());
}

TEST_F(Batches, ProgressCountsRowsOnceEachPercentageChanges) {
  // With blocks of 9 rows, each block moves progress by 4 percent.
  UpdateProfile(kFlatbed, [](qx::sim::TwainSourceProfile& p) { p.faults.blockRows = 9; });
  Use(kFlatbed);
  const Outcome multi = AcquireMulti();
  ASSERT_EQ(multi.pages.size(), 1u);
  // 24 blocks of 9 rows then the last one: 4, 8, ... 96, without repeats.
  ASSERT_EQ(multi.progress.size(), 24u);
  // Entry i must be 4 * (i + 1), so the first is 4 and the 24th is 96. No entry is expected for
  // the last block.
  for (size_t i = 0; i < multi.progress.size(); ++i) EXPECT_EQ(multi.progress[i], static_cast<int>(4 * (i + 1)));
  const Outcome single = AcquireSingle();
  // Both modes must report exactly the same sequence of percentages.
  EXPECT_EQ(single.progress, multi.progress);
}

TEST_F(Batches, AbortFlagStopsBeforeTheNextImageAndResetsThePendingTransfers) {
  Use(kFeeder);
  // The flag goes up as soon as the first page is delivered, which is between images, not within
  // one.
  onPage = [this](Outcome&) { abortFlag = true; };
  LogCapture log;
  const Outcome out = AcquireMulti();
  // Stopping between images still counts as success, with the pages received so far.
  EXPECT_TRUE(out.result);
  ASSERT_EQ(out.pages.size(), 1u);
  EXPECT_TRUE(SamePicture(out.pages[0].bitmap, Expected(kWidth, kHeight, qx24RGB, 1)));
  EXPECT_TRUE(log.Has("QXTW_XferReadyMulti, ending : Aborting = true!"));
  EXPECT_EQ(Calls(kFeeder, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER), 1);
  // The reset drops the two images still pending, and the single DAT_IMAGEINFO call shows none of
  // them was started.
  EXPECT_EQ(Calls(kFeeder, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET), 1);
  EXPECT_EQ(Calls(kFeeder, DG_IMAGE, DAT_IMAGEINFO, MSG_GET), 1);
  ExpectClosedCleanly(log);
}

TEST_F(Batches, AbortFlagStopsTheImageBetweenBlocksInBothModes) {
  UpdateProfile(kFeeder, [](qx::sim::TwainSourceProfile& p) { p.faults.blockRows = 10; });
  Use(kFeeder);
  // The flag goes up at the first progress report, so the image is left unfinished after its first
  // 10-row block.
  onProgress = [this](Outcome&, int) { abortFlag = true; };
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi" : "single");
    abortFlag = false;
    qx::sim::ResetTwainCallCounts();
    LogCapture log;
    const Outcome out = multi ? AcquireMulti() : AcquireSingle();
    EXPECT_FALSE(out.result);
    EXPECT_TRUE(out.pages.empty());
    EXPECT_EQ(out.progress.size(), 1u);
    // The block after the one that raised the flag was never asked for.
    EXPECT_EQ(Calls(kFeeder, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET), 1);
    // Even an unfinished image gets its MSG_ENDXFER, so the source does not stay in the middle of
    // a transfer.
    EXPECT_EQ(Calls(kFeeder, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER), 1);
    ExpectClosedCleanly(log);
  }
}

TEST_F(Batches, UserCancellingTheSourceDialogEndsWithoutAnImage) {
  Use(kFlatbed);
  params_.SetVisibleDialog(true);
  for (bool multi : {false, true}) {
    // A press is queued inside the loop, so each pass's dialog gets its own Cancel.
    ScriptPress("Cancel");
    LogCapture log;
    const Outcome out = multi ? AcquireMulti() : AcquireSingle();
    EXPECT_FALSE(out.result);
    EXPECT_TRUE(out.pages.empty());
    // The Cancel reaches the engine as MSG_CLOSEDSREQ through its message hook. No DAT_IMAGEINFO
    // call follows because no transfer began.
    EXPECT_TRUE(log.Has("QXTW_MessageHook : processed MSG_CLOSEDSREQ"));
    EXPECT_EQ(Calls(kFlatbed, DG_IMAGE, DAT_IMAGEINFO, MSG_GET), 0);
    ExpectClosedCleanly(log);
  }
}

TEST_F(Batches, ScanButtonOfTheSourceDialogStartsTheTransfer) {
  Use(kFlatbed);
  params_.SetVisibleDialog(true);
  ScriptPress("Scan");
  const Outcome out = AcquireMulti();
  EXPECT_TRUE(out.result);
  ASSERT_EQ(out.pages.size(), 1u);
  EXPECT_TRUE(SamePicture(out.pages[0].bitmap, Expected(kWidth, kHeight, qx24RGB, 1)));
}

TEST_F(Batches, SettingsOnlyDialogReportsOkAndCancel) {
  Use(kFlatbed);
  params_.SetShowSettingsOnly(true);
  params_.SetVisibleDialog(true);
  // The settings are emptied first, so that empty settings after Cancel show that Cancel stored
  // nothing.
  params_.SourceSettings().clear();
  ScriptPress("Cancel");
  Outcome out = AcquireSingle();
  EXPECT_FALSE(out.result);
  EXPECT_TRUE(params_.SourceSettings().empty());

  ScriptPress("OK");
  LogCapture log;
  out = AcquireSingle();
  EXPECT_TRUE(out.result);
  // A settings-only session succeeds without an image, and only the OK path fills the source
  // settings.
  EXPECT_TRUE(out.bitmap.IsEmpty());
  EXPECT_TRUE(log.Has("QXTW_EnableSource : UIOnly"));
  EXPECT_TRUE(log.Has("QXTW_MessageHook : processed MSG_CLOSEDSOK"));
  EXPECT_FALSE(params_.SourceSettings().empty());
  EXPECT_EQ(Calls(kFlatbed, DG_IMAGE, DAT_IMAGEINFO, MSG_GET), 0);
}

// Each case pairs a simulated feeder fault with the condition code the engine is expected to log
// for it.
struct FeedFaultCase {
  qx::sim::FeedFault fault;
  TW_UINT16 condition;
};

TEST_F(Batches, FeederFaultsCancelTheBatchAfterTheImagesThatArrived) {
  for (const FeedFaultCase& c : {FeedFaultCase{qx::sim::FeedFault::PaperJam, TWCC_PAPERJAM},
                                 FeedFaultCase{qx::sim::FeedFault::DoubleFeed, TWCC_PAPERDOUBLEFEED},
                                 FeedFaultCase{qx::sim::FeedFault::NoMedia, TWCC_NOMEDIA}}) {
    SCOPED_TRACE(qx::sim::FeedFaultName(c.fault));
    // With the fault set at 2, exactly one image is expected before the batch is cancelled.
    UpdateProfile(kFeeder, [&](qx::sim::TwainSourceProfile& p) { p.feederConfig.faults = {{c.fault, 2}}; });
    Use(kFeeder);
    abortFlag = false;
    LogCapture log;
    const Outcome out = AcquireMulti();
    EXPECT_TRUE(out.result);
    ASSERT_EQ(out.pages.size(), 1u);
    EXPECT_TRUE(SamePicture(out.pages[0].bitmap, Expected(kWidth, kHeight, qx24RGB, 1)));
    EXPECT_TRUE(LogHasInOrder(log, {"QXTW_XferReadyMulti : condCode = " + std::to_string(c.condition),
                                    "QXTW_XferReadyMulti : cancelling", "QXTW_XferReadyMulti : TWRC_CANCEL"}));
    // Unlike a failed memory transfer, a feeder fault cancels the batch without raising the
    // owner's abort flag.
    EXPECT_FALSE(abortFlag.load());
    ExpectClosedCleanly(log);
  }
}

TEST_F(Batches, CallbackRaisingEndsTheBatchAndTheSessionClosesNormally) {
  Use(kFeeder);
  // The throw happens at the first page, and the engine catches it and logs its message.
  onPage = [](Outcome&) { throw std::runtime_error("container full"); };
  LogCapture log;
  const Outcome out = AcquireMulti();
  // The page counted here is the one whose callback threw. The batch is then stopped and the
  // source is disabled normally.
  EXPECT_EQ(out.pages.size(), 1u);
  EXPECT_TRUE(log.Has("QXTW_XferReadyMulti : the image callback raised container full"));
  // The batch stopped: the other two images were dropped.
  EXPECT_EQ(Calls(kFeeder, DG_IMAGE, DAT_IMAGEINFO, MSG_GET), 1);
  EXPECT_TRUE(log.Has("QXTW_DisableSource : Ok"));
  ExpectClosedCleanly(log);
}

TEST_F(Batches, ProgressEventRaisingFailsTheImage) {
  UpdateProfile(kFlatbed, [](qx::sim::TwainSourceProfile& p) { p.faults.blockRows = 50; });
  Use(kFlatbed);
  // A throw from progress fails the current image itself, unlike a throw from the page callback,
  // which keeps the page.
  onProgress = [](Outcome&, int) { throw std::runtime_error("progress bar gone"); };
  for (bool multi : {false, true}) {
    LogCapture log;
    const Outcome out = multi ? AcquireMulti() : AcquireSingle();
    EXPECT_FALSE(out.result);
    EXPECT_TRUE(out.pages.empty());
    EXPECT_TRUE(log.Has(std::string(multi ? "QXTW_XferReadyMulti" : "QXTW_XferReady") +
                        " : exception -> progress bar gone"));
    ExpectClosedCleanly(log);
  }
}

TEST_F(Batches, FailureAfterPartOfTheImageEndsItFromStateSeven) {
  // A source that fails in the middle of an image stays in state 7 and
  // expects MSG_ENDXFER; a reset alone would leave it stuck.
  UpdateProfile(kFeeder, [](qx::sim::TwainSourceProfile& p) { p.faults.blockRows = 50; });
  Use(kFeeder);
  int blocks = 0;
  onProgress = [&](Outcome&, int) {
    // The failure is armed at the second progress report, so the third block request is the first
    // to meet it.
    if (++blocks == 2)
      FailTriplet(kFeeder, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, TWRC_FAILURE, TWCC_OPERATIONERROR, 0, 1);
  };
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi" : "single");
    blocks = 0;
    qx::sim::ResetTwainCallCounts();
    LogCapture log;
    const Outcome out = multi ? AcquireMulti() : AcquireSingle();
    EXPECT_FALSE(out.result);
    EXPECT_TRUE(out.pages.empty());
    // Blocks one and two succeed and the third request fails: three calls in all.
    EXPECT_EQ(Calls(kFeeder, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET), 3);
    // The source stays in state 7 after the failure, so at least one MSG_ENDXFER must follow
    // before the reset.
    EXPECT_GE(Calls(kFeeder, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER), 1);
    EXPECT_TRUE(log.Has("QXTW_AbortAllPendingXfers : Ok"));
    ExpectClosedCleanly(log);
    UpdateProfile(kFeeder, [](qx::sim::TwainSourceProfile& p) { p.faults.failTriplets.clear(); });
  }
}

TEST_F(Batches, TransferBufferThatCannotBeHadIsNeverSentEmpty) {
  TQXTWTransferLimits limits;
  // With no buffer size allowed by the limit, the engine never sends a buffer and so makes no
  // DAT_IMAGEMEMXFER request.
  limits.MaxTransferBuffer = 1000;  // less than any size the source or the settings ask for
  QXTW_SetTransferLimits(limits);
  Use(kFeeder);
  for (bool multi : {false, true}) {
    abortFlag = false;
    LogCapture log;
    const Outcome out = multi ? AcquireMulti() : AcquireSingle();
    EXPECT_FALSE(out.result);
    EXPECT_TRUE(log.Has("AllocXFerBuffer : failed!"));
    EXPECT_EQ(Calls(kFeeder, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET), 0);
    // As with a failed memory transfer, the abort flag goes up in multi-image mode only.
    EXPECT_EQ(abortFlag.load(), multi);
    ExpectClosedCleanly(log);
  }
}

TEST_F(Batches, SetupOfTheMemoryTransferFailingLeavesTheConfiguredBuffer) {
  FailTriplet(kFlatbed, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET);
  UpdateProfile(kFlatbed, [](qx::sim::TwainSourceProfile& p) { p.faults.rejectNonPreferredBuffer = true; });
  // Without the source's answer to DAT_SETUPMEMXFER, the buffer size comes from this setting, as
  // the expected log line with 200000 shows.
  QXGlobalSettings().TwainTransferBufferSize = 200000;
  Use(kFlatbed);
  LogCapture log;
  const Outcome out = AcquireMulti();
  // The source prefers another size, but without its answer the engine
  // has no size to retry with: the image fails after one request.
  EXPECT_TRUE(log.Has("QXTW_XferReadyMulti : DAT_SETUPMEMXFER FAILED!"));
  EXPECT_TRUE(log.Has("AllocXFerBuffer : bufsize = 200000, actual = 200000"));
  EXPECT_FALSE(log.Has("QXTW_XferReadyMulti : try to realloc"));
  EXPECT_FALSE(out.result);
  ExpectClosedCleanly(log);

  // With the rejection turned off, the configured buffer is accepted as it is.
  UpdateProfile(kFlatbed, [](qx::sim::TwainSourceProfile& p) { p.faults.rejectNonPreferredBuffer = false; });
  EXPECT_TRUE(abortFlag.load());  // raised by the failed memory transfer
  // The flag must come down first, because a raised flag stops a batch, as the abort tests show.
  abortFlag = false;
  const Outcome ok = AcquireMulti();
  ASSERT_EQ(ok.pages.size(), 1u);
  EXPECT_TRUE(SamePicture(ok.pages[0].bitmap, Expected(kWidth, kHeight, qx24RGB, 1)));
}

TEST_F(Batches, NestedOperationsAreRefusedWhileAModalAcquisitionRuns) {
  Use(kFeeder);
  TQXTwainParams other(nullptr);
  // The second parameter set targets the flatbed, so any nested enable that got through would show
  // in the flatbed's counts.
  Use(kFlatbed, {}, &other);
  // Both start true, so only an actual false return counts as a refusal.
  bool nestedAcquire = true, nestedSelect = true;
  onPage = [&](Outcome&) {
    TQXBitmap bmp;
    nestedAcquire = QXTW_Acquire(&bmp, false, {}, other, nullptr, nullptr, &other.TwainShared, nullptr, false);
    std::string name = "unchanged";
    nestedSelect = QXTW_SelectSource(name, &other.TwainShared, nullptr);
    EXPECT_EQ(name, "unchanged");
  };
  const Outcome out = AcquireMulti();
  EXPECT_TRUE(out.result);
  EXPECT_EQ(out.pages.size(), 3u);
  EXPECT_FALSE(nestedAcquire);
  EXPECT_FALSE(nestedSelect);
  EXPECT_EQ(Calls(kFlatbed, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS), 0);
  // The second parameter set is not the fixture's own, so its resources are freed here.
  other.FreeResources();
}

TEST_F(Batches, SecondTransferNoticeDuringATransferIsIgnored) {
  // The source sends its transfer notice again while the first transfer is under way.
  UpdateProfile(kFlatbed, [](qx::sim::TwainSourceProfile& p) { p.faults.xferReadyTwice = true; });
  Use(kFlatbed);
  const Outcome out = AcquireMulti();
  EXPECT_EQ(out.pages.size(), 1u);
  EXPECT_EQ(Calls(kFlatbed, DG_IMAGE, DAT_IMAGEINFO, MSG_GET), 1);
}

TEST_F(Batches, EveryFailedOpenStepUndoesWhatWasOpened) {
  struct Case {
    const char* name;
    const char* source;  // "" for a triplet of the DSM itself
    TW_UINT16 dat;
    TW_UINT16 msg;
    std::vector<std::string> undo;
  };
  // Each failure must be followed by undoing, in reverse order, every step that had already
  // succeeded. A failed MSG_OPENDSM only unloads the DSM, and a failed enable closes the source,
  // then the DSM, then unloads.
  const Case cases[] = {
      {"DSM", "", DAT_PARENT, MSG_OPENDSM, {"QXTW_OpenSourceManager : FAILED!", "QXTW_UnloadSourceManager"}},
      {"source", "", DAT_IDENTITY, MSG_OPENDS,
       {"QXTW_OpenSource : FAILED!", "QXTW_CloseSourceManager : Ok", "QXTW_UnloadSourceManager"}},
      {"enable", kFlatbed, DAT_USERINTERFACE, MSG_ENABLEDS,
       {"QXTW_EnableSource : FAILED!", "QXTW_CloseSource : Ok", "QXTW_CloseSourceManager : Ok",
        "QXTW_UnloadSourceManager"}},
  };
  Use(kFlatbed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailTriplet(c.source, DG_CONTROL, c.dat, c.msg);
    LogCapture log;
    const Outcome out = AcquireMulti();
    EXPECT_FALSE(out.result);
    std::vector<std::string> expected = c.undo;
    // Every case ends the same way: the proxy window is destroyed and the acquisition is logged as
    // ended.
    expected.push_back("DestroyProxyWindow");
    expected.push_back("QXTW_Acquire : end");
    EXPECT_TRUE(LogHasInOrder(log, expected));
    // The main window must be enabled and the inside-TWAIN flag cleared, or a failed open would
    // leave the application locked.
    EXPECT_TRUE(qx::IsWindowEnabled(mainWindow_));
    EXPECT_FALSE(QXGlobalSettings().IsInsideTwain.load());
    // Both kinds of fault are cleared: the DSM's own, for the cases with an empty source, and the
    // flatbed profile's.
    qx::sim::SetTwainDsmFaults({});
    UpdateProfile(kFlatbed, [](qx::sim::TwainSourceProfile& p) { p.faults.failTriplets.clear(); });
  }
  // Nothing was left open: the next acquisition works.
  const Outcome out = AcquireMulti();
  ASSERT_EQ(out.pages.size(), 1u);
}

TEST_F(Batches, ReleasedResourcesLeaveNothingParked) {
  // With resources released, nothing is kept for the next acquisition: the DSM library is unloaded
  // and the proxy window destroyed.
  QXGlobalSettings().ReleaseTwainResources = true;
  Use(kFlatbed);
  LogCapture log;
  const Outcome out = AcquireSingle();
  EXPECT_TRUE(out.result);
  EXPECT_EQ(params_.TwainShared.hDSMLib, nullptr);
  EXPECT_EQ(params_.TwainShared.hproxy, nullptr);
  EXPECT_TRUE(log.Has("QXTW_UnloadSourceManager : Unload OK"));
  EXPECT_TRUE(log.Has("DestroyProxyWindow : destroyed"));
}

}  // namespace
}  // namespace xfertest
