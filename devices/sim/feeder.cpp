/*
 * Simulates a document feeder tray: Load fills it from the configuration and re-arms every
 * scheduled fault, and each Feed either describes the next side or returns the fault scheduled for
 * that image number, advancing the stack only on success.
 */
#include "devices/sim/feeder.h"

#include <cstddef>
#include <utility>

namespace qx::sim {

const char* FeedFaultName(FeedFault fault) {
  switch (fault) {
    case FeedFault::None: return "none";
    case FeedFault::PaperJam: return "paper jam";
    case FeedFault::DoubleFeed: return "double feed";
    case FeedFault::NoMedia: return "no media";
  }
  return "?";
}

Feeder::Feeder(FeederConfig config) : config_(std::move(config)) { Load(); }

void Feeder::Load() {
  // A negative sheet count loads an empty tray.
  sheetsLeft_ = config_.sheets > 0 ? config_.sheets : 0;
  nextSheet_ = 0;
  frontDone_ = false;
  imagesFed_ = 0;
  faultUsed_.assign(config_.faults.size(), false);
}

int Feeder::ImagesRemaining() const {
  if (sheetsLeft_ <= 0) return 0;
  if (!duplex_) return sheetsLeft_;
  return sheetsLeft_ * 2 - (frontDone_ ? 1 : 0);
}

FeedFault Feeder::Feed(FedImage& out) {
  if (sheetsLeft_ <= 0) return FeedFault::NoMedia;
  const int image = imagesFed_ + 1;
  for (std::size_t i = 0; i < config_.faults.size(); ++i) {
    const auto& f = config_.faults[i];
    // A fault leaves imagesFed_ unchanged, so the next try has the same image number and, with
    // this fault used, feeds.
    if (faultUsed_[i] || f.image != image || f.fault == FeedFault::None) continue;
    faultUsed_[i] = true;
    if (f.fault == FeedFault::NoMedia) {
      sheetsLeft_ = 0;
      frontDone_ = false;
    }
    return f.fault;
  }

  out.imageNumber = image;
  out.sheet = nextSheet_;
  out.back = duplex_ && frontDone_;
  out.lengthInches = 0.0;
  if (!config_.sheetLengths.empty()) {
    // Lengths repeat in turn: with {11, 14}, sheet 2 gets 11 again.
    const double len = config_.sheetLengths[static_cast<std::size_t>(nextSheet_) % config_.sheetLengths.size()];
    out.lengthInches = len > 0 ? len : 0.0;
  }
  ++imagesFed_;
  // In duplex the front leaves the sheet in the tray; only the back uses it up.
  if (duplex_ && !frontDone_) {
    frontDone_ = true;
  } else {
    frontDone_ = false;
    --sheetsLeft_;
    ++nextSheet_;
  }
  return FeedFault::None;
}

}  // namespace qx::sim
