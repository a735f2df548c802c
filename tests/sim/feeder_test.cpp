/*
 * Checks the simulated sheet feeder. A FeederConfig sets the sheet count, per-sheet lengths and
 * faults scheduled by image number. Feed hands out one FedImage per image, two per sheet in
 * duplex, or returns a FeedFault. Load refills the tray and re-arms the faults.
 */
#include <gtest/gtest.h>

#include "devices/sim/feeder.h"

namespace {

using qx::sim::FedImage;
using qx::sim::FeedFault;
using qx::sim::Feeder;
using qx::sim::FeederConfig;

TEST(Feeder, SimplexFeedsOneImagePerSheetThenRunsEmpty) {
  FeederConfig cfg;
  cfg.sheets = 3;
  Feeder f(cfg);
  EXPECT_EQ(f.ImagesRemaining(), 3);
  FedImage img;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(f.Feed(img), FeedFault::None);
    // imageNumber counts from 1, while sheet counts from 0.
    EXPECT_EQ(img.imageNumber, i);
    EXPECT_EQ(img.sheet, i - 1);
    EXPECT_FALSE(img.back);
  }
  EXPECT_FALSE(f.Loaded());
  // An empty tray answers NoMedia until Load puts all configured sheets back.
  EXPECT_EQ(f.Feed(img), FeedFault::NoMedia);
  f.Load();
  EXPECT_EQ(f.ImagesRemaining(), 3);
}

TEST(Feeder, DuplexGivesFrontAndBackOfEachSheet) {
  FeederConfig cfg;
  cfg.sheets = 2;
  cfg.sheetLengths = {11.0, 14.0};
  Feeder f(cfg);
  f.SetDuplex(true);
  // Duplex doubles the images: 2 sheets give 4, front before back, and each side takes its sheet's
  // length.
  EXPECT_EQ(f.ImagesRemaining(), 4);
  FedImage img;
  const struct { int sheet; bool back; double len; } expected[] = {
      {0, false, 11.0}, {0, true, 11.0}, {1, false, 14.0}, {1, true, 14.0}};
  for (const auto& e : expected) {
    ASSERT_EQ(f.Feed(img), FeedFault::None);
    EXPECT_EQ(img.sheet, e.sheet);
    EXPECT_EQ(img.back, e.back);
    EXPECT_EQ(img.lengthInches, e.len);
  }
  EXPECT_EQ(f.ImagesRemaining(), 0);
  EXPECT_EQ(f.ImagesFed(), 4);
}

TEST(Feeder, ScheduledFaultsHitOnceAndKeepTheSheet) {
  FeederConfig cfg;
  cfg.sheets = 3;
  cfg.faults = {{FeedFault::PaperJam, 2}, {FeedFault::DoubleFeed, 3}};
  Feeder f(cfg);
  FedImage img;
  ASSERT_EQ(f.Feed(img), FeedFault::None);
  // The jam is tied to image 2: it fires instead of a feed, the image stays in the tray and the
  // next Feed delivers it.
  EXPECT_EQ(f.Feed(img), FeedFault::PaperJam);
  EXPECT_EQ(f.ImagesRemaining(), 2);
  ASSERT_EQ(f.Feed(img), FeedFault::None);
  EXPECT_EQ(img.imageNumber, 2);
  EXPECT_EQ(f.Feed(img), FeedFault::DoubleFeed);
  ASSERT_EQ(f.Feed(img), FeedFault::None);
  EXPECT_EQ(img.imageNumber, 3);
  // Reloading re-arms the faults.
  f.Load();
  ASSERT_EQ(f.Feed(img), FeedFault::None);
  EXPECT_EQ(f.Feed(img), FeedFault::PaperJam);
}

TEST(Feeder, NoMediaFaultEmptiesTheTray) {
  FeederConfig cfg;
  cfg.sheets = 5;
  cfg.faults = {{FeedFault::NoMedia, 2}};
  Feeder f(cfg);
  FedImage img;
  ASSERT_EQ(f.Feed(img), FeedFault::None);
  // A NoMedia fault unloads the tray, so sheets 2 to 5 are never fed.
  EXPECT_EQ(f.Feed(img), FeedFault::NoMedia);
  EXPECT_FALSE(f.Loaded());
  EXPECT_EQ(f.Feed(img), FeedFault::NoMedia);
}

}  // namespace
