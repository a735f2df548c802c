// Every request of a full acquisition (the source list, the capability
// read, the session and its transfer, for each mechanism) fails in turn:
// with TWRC_FAILURE, with TWRC_CANCEL, and by an exception that the DSM
// turns into a failure. Whatever fails, the acquisition returns, leaves no
// memory, no temporary file and no window disabled, the source and the DSM
// end closed, and the next acquisition through the same parameters works.
#include "devices/twaindsm/dsmstates.h"
#include "tests/twainxfer/xfersupport.h"

namespace xfertest {
namespace {

using qx::sim::TwainOpenConnections;
using qx::sim::TwainTriplet;

// One kind of request and how often a clean acquisition sends it.
struct Request {
  std::string party;  // "" for the DSM itself
  TwainTriplet triplet;
  int calls = 0;
};

struct Mode {
  const char* name;
  TW_UINT16 rc;
  bool raise;
};
constexpr Mode kModes[] = {
    {"failure", TWRC_FAILURE, false},
    {"cancel", TWRC_CANCEL, false},
    {"exception", TWRC_FAILURE, true},
};

class Sweep : public XferTest {
 protected:
  void SetUp() override {
    XferTest::SetUp();
    // A source left open refuses the next session.
    qx::sim::UpdateTwainProfile(kFlatbed, [](qx::sim::TwainSourceProfile& p) { p.maxConnections = 1; });
    sessionsBefore_ = TwainOpenConnections("");
  }

  // A whole acquisition through `p` with the flatbed: its source list and
  // capabilities are read first when `p` is new.
  Outcome Acquire(TQXTwainParams& p, TQXTWTransferMode mode) {
    p.SetVisibleDialog(false);
    p.SetFileTransfer(mode == tmFile);
    p.SetBufferedTransfer(mode == tmBuffered);
    Outcome out;
    TQXMultiCallBack callback = [&out](TQXBitmap* bmp, TIOParams*& io, int, int) {
      Page& page = out.pages.emplace_back();
      page.bitmap = *bmp;
      io = &page.io;
    };
    out.result = QXTW_Acquire(nullptr, true, callback, p, nullptr, nullptr, &p.TwainShared, mainWindow_, false);
    return out;
  }

  // The requests a clean acquisition sends, counted by the DSM.
  std::vector<Request> RequestsOf(TQXTWTransferMode mode) {
    qx::sim::ResetTwainCallCounts();
    {
      TQXTwainParams p(nullptr);
      const Outcome out = Acquire(p, mode);
      EXPECT_TRUE(out.result);
      EXPECT_EQ(out.pages.size(), 1u);
    }
    std::vector<Request> requests;
    for (const qx::twaindsm::TripletRule& r : qx::twaindsm::kDsmRules)
      requests.push_back({"", {r.dg, r.dat, r.msg}});
    // The DSM hands the source the opening and closing of itself.
    requests.push_back({kFlatbed, {DG_CONTROL, DAT_IDENTITY, MSG_OPENDS}});
    requests.push_back({kFlatbed, {DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS}});
    for (const qx::twaindsm::TripletRule& r : qx::twaindsm::kSourceRules)
      requests.push_back({kFlatbed, {r.dg, r.dat, r.msg}});
    std::vector<Request> sent;
    for (Request& r : requests) {
      r.calls = qx::sim::TwainCallCount(r.party, r.triplet);
      if (r.calls > 0) sent.push_back(r);
    }
    return sent;
  }

  void Fail(const Request& r, int call, const Mode& m) {
    qx::sim::TwainTripletFault f;
    f.triplet = r.triplet;
    f.returnCode = m.rc;
    f.conditionCode = TWCC_OPERATIONERROR;
    f.skip = call - 1;
    f.times = 1;
    f.raise = m.raise;
    if (r.party.empty()) {
      qx::sim::TwainDsmFaults faults;
      faults.failTriplets.push_back(f);
      qx::sim::SetTwainDsmFaults(faults);
    } else {
      qx::sim::UpdateTwainProfile(r.party, [&](qx::sim::TwainSourceProfile& p) { p.faults.failTriplets = {f}; });
    }
  }

  void ClearFaults() {
    qx::sim::SetTwainDsmFaults({});
    qx::sim::UpdateTwainProfile(kFlatbed, [](qx::sim::TwainSourceProfile& p) { p.faults.failTriplets.clear(); });
  }

  void ExpectNothingLeft(const TQXTwainParams& p) {
    EXPECT_EQ(TwainOpenConnections(kFlatbed), 0) << "the source was left open";
    EXPECT_EQ(TwainOpenConnections(""), sessionsBefore_) << "a DSM session was left open";
    EXPECT_TRUE(p.TwainShared.leftOpen.empty());
    EXPECT_EQ(p.TwainShared.users, 0);
    EXPECT_EQ(qx::GlobalBlockCount(), blocksBefore_) << "global memory leaked";
    EXPECT_TRUE(qx::IsWindowEnabled(mainWindow_));
    EXPECT_FALSE(QXGlobalSettings().IsInsideTwain.load());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path(), ec))
      ADD_FAILURE() << "left in the temporary folder: " << entry.path();
  }

  int sessionsBefore_ = 0;
};

TEST_F(Sweep, EveryRequestOfAnAcquisitionMayFail) {
  for (TQXTWTransferMode mode : {tmBuffered, tmNative, tmFile}) {
    const std::vector<Request> requests = RequestsOf(mode);
    ASSERT_FALSE(requests.empty());
    for (const Request& r : requests) {
      for (int call = 1; call <= r.calls; ++call) {
        for (const Mode& m : kModes) {
          SCOPED_TRACE("mechanism " + std::to_string(mode) + ", " + (r.party.empty() ? "DSM" : "source") + " " +
                       std::to_string(r.triplet.dat) + "/" + std::to_string(r.triplet.msg) + " call " +
                       std::to_string(call) + " of " + std::to_string(r.calls) + ", " + m.name);
          {
            TQXTwainParams p(nullptr);
            Fail(r, call, m);
            Acquire(p, mode);
            ClearFaults();
            ExpectNothingLeft(p);
            const Outcome next = Acquire(p, mode);
            EXPECT_TRUE(next.result) << "the next acquisition failed";
            EXPECT_EQ(next.pages.size(), 1u);
            p.FreeResources();
          }
          ExpectNothingLeft(params_);
          if (HasFailure()) return;  // one broken case is enough to read
        }
      }
    }
  }
}

}  // namespace
}  // namespace xfertest
