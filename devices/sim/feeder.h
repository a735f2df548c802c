// The document feeder of the virtual scanners: a stack of sheets, one or two
// images (sides) per sheet, sheets of chosen lengths, and paper faults that a
// user or a test schedules in advance.
#pragma once
#include <cstdint>
#include <vector>

namespace qx::sim {

enum class FeedFault : uint8_t {
  None,
  PaperJam,    // the sheet jams; it stays in the tray and feeds on the next try
  DoubleFeed,  // two sheets at once; the sheet stays in the tray
  NoMedia,     // the tray turns out empty: the rest of the stack is gone
};

const char* FeedFaultName(FeedFault fault);

struct ScheduledFeedFault {
  FeedFault fault = FeedFault::None;
  int image = 1;  // the image (1-based, counted since the stack was loaded) it hits
};

struct FeederConfig {
  int sheets = 10;
  // Length of each sheet in inches, used in turn; empty: every sheet is as
  // long as the scan frame. A length <= 0 counts as "as long as the frame".
  std::vector<double> sheetLengths;
  // Each fault hits once per loaded stack.
  std::vector<ScheduledFeedFault> faults;
};

struct FedImage {
  int imageNumber = 0;        // 1-based, since the stack was loaded
  int sheet = 0;              // 0-based sheet of the stack
  bool back = false;          // the back side of a duplex sheet
  double lengthInches = 0.0;  // 0: as long as the frame
};

class Feeder {
 public:
  explicit Feeder(FeederConfig config = {});

  const FeederConfig& Config() const { return config_; }
  // Puts the configured stack into the tray and re-arms the faults.
  void Load();
  // Duplex: two images per sheet (front, then back).
  void SetDuplex(bool duplex) { duplex_ = duplex; }
  bool Duplex() const { return duplex_; }

  bool Loaded() const { return ImagesRemaining() > 0; }
  int SheetsRemaining() const { return sheetsLeft_; }
  // Images still to come: the sides of the remaining sheets (the back of a
  // sheet whose front has been fed counts as remaining).
  int ImagesRemaining() const;
  int ImagesFed() const { return imagesFed_; }

  // Feeds the next image. A fault scheduled for it is returned instead (once).
  // Returns NoMedia, without a fault being scheduled, when the tray is empty.
  FeedFault Feed(FedImage& out);

 private:
  FeederConfig config_;
  bool duplex_ = false;
  int sheetsLeft_ = 0;
  int nextSheet_ = 0;
  bool frontDone_ = false;  // the front of the current sheet has been fed (duplex)
  int imagesFed_ = 0;
  std::vector<bool> faultUsed_;
};

}  // namespace qx::sim
