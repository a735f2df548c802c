// The single-image object's asynchronous mode: the acquisition runs on a
// worker thread, its source dialog on that thread's loop, and the refresh,
// progress and finish-work notifications reach the view's own thread
// through the view's window; destroying the object waits for the worker
// while serving what the worker needs from the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "dsmsupport.h"

namespace {

using namespace dsmtest;

constexpr int kW = 300, kH = 225;

void PressButton(qx::ModelessDialog& dlg, const std::string& caption) {
  for (const auto& b : dlg.Buttons())
    if (b.caption == caption) {
      dlg.Press(b.id);
      return;
    }
  ADD_FAILURE() << "no button " << caption;
}

// Thread ids seen by the events of an IO object.
struct Seen {
  std::atomic<qx::DWORD> acquire{0}, progress100{0}, finish{0}, dialog{0};
  std::atomic<int> finishes{0};
};

class AsyncAcquire : public DsmAcquireTest {
 protected:
  void SetUp() override {
    DsmAcquireTest::SetUp();
    main_ = qx::GetCurrentThreadId();
    qx::SetMainThread(main_);
    host_ = qx::CreateWindowEx("STATIC", "host", 0);
    ASSERT_NE(host_, nullptr);
  }
  void TearDown() override {
    qx::DestroyWindow(host_);
    DsmAcquireTest::TearDown();
  }
  // An attached, asynchronous object acquiring from the flatbed.
  TQuorvexIO& Prepare(TQuorvexVect& vect, bool withParent, bool showDialog) {
    if (withParent) vect.SetParentWindow(host_);
    TQuorvexIO& io = TQuorvexIO::Of(vect);
    EXPECT_TRUE(io.AcquireParams().SetSource(qxaTwain, qx::Variant(kFlatbed)));
    io.TwainParams().SetVisibleDialog(showDialog);
    io.SetAsyncMode(true);
    io.OnAcquireBitmap = [this](void*, TQXBitmap*, int, int, bool&) { seen_.acquire = qx::GetCurrentThreadId(); };
    io.OnProgress = [this](void* s, int per) {
      if (per == 100) seen_.progress100 = qx::GetCurrentThreadId();
    };
    io.OnFinishWork = [this](void*) {
      seen_.finish = qx::GetCurrentThreadId();
      ++seen_.finishes;
    };
    return io;
  }
  // The source's dialog presses Scan once `go` is set.
  void ScanWhen(std::shared_future<void> go) {
    qx::HeadlessBackend().PushModelessScript([this, go](qx::ModelessDialog& d) {
      seen_.dialog = qx::GetCurrentThreadId();
      go.wait();
      PressButton(d, "Scan");
    });
  }

  qx::DWORD main_ = 0;
  qx::HWND host_ = nullptr;
  Seen seen_;
};

TEST_F(AsyncAcquire, ReturnsAtOnceAndNotifiesTheViewsThread) {
  TQuorvexVect vect;
  TQuorvexIO& io = Prepare(vect, true, true);
  std::promise<void> go;
  ScanWhen(go.get_future().share());

  EXPECT_TRUE(io.Acquire(false));
  // The worker waits in the source's dialog for the user.
  EXPECT_EQ(io.AsyncThreadCount(), 1);
  EXPECT_EQ(seen_.finishes, 0);
  go.set_value();

  io.WaitForAsyncThreads();
  EXPECT_EQ(io.AsyncThreadCount(), 0);
  // The notifications wait in the view's queue until this thread runs it.
  EXPECT_EQ(seen_.finishes, 0);
  EXPECT_EQ(vect.RefreshCount(), 0);
  qx::ProcessMessages();
  EXPECT_EQ(seen_.finishes, 1);
  EXPECT_EQ(vect.RefreshCount(), 1);
  EXPECT_EQ(seen_.finish, main_);
  EXPECT_EQ(seen_.progress100, main_);
  EXPECT_NE(seen_.acquire, main_);
  EXPECT_EQ(seen_.acquire, seen_.dialog);  // the dialog ran on the worker's loop
  EXPECT_TRUE(SamePixels(&vect.Bitmap(), ExpectedPage(1, kW, kH)));
  EXPECT_EQ(io.Params().Width, kW);
  EXPECT_FALSE(io.Aborting());
  EXPECT_FALSE(QXTW_IsInsideTwain());
}

TEST_F(AsyncAcquire, WithoutAParentWindowEventsComeOnTheWorker) {
  TQuorvexVect vect;
  TQuorvexIO& io = Prepare(vect, false, false);
  EXPECT_TRUE(io.Acquire(false));
  io.WaitForAsyncThreads();
  EXPECT_EQ(seen_.finishes, 1);
  EXPECT_NE(seen_.finish, main_);
  EXPECT_EQ(seen_.progress100, seen_.finish);
  EXPECT_EQ(vect.RefreshCount(), 0);  // skipped
  EXPECT_FALSE(vect.HandleAllocated());
  EXPECT_TRUE(SamePixels(&vect.Bitmap(), ExpectedPage(1, kW, kH)));
}

TEST_F(AsyncAcquire, AnObjectOwningItsImageRunsSynchronously) {
  TQuorvexIO io;
  ASSERT_TRUE(io.AcquireParams().SetSource(qxaTwain, qx::Variant(kFlatbed)));
  io.TwainParams().SetVisibleDialog(false);
  io.SetAsyncMode(true);
  qx::DWORD finish = 0;
  io.OnFinishWork = [&](void*) { finish = qx::GetCurrentThreadId(); };
  EXPECT_TRUE(io.Acquire(false));
  EXPECT_EQ(io.AsyncThreadCount(), 0);
  EXPECT_EQ(finish, main_);
  EXPECT_TRUE(SamePixels(&io.Bitmap(), ExpectedPage(1, kW, kH)));
}

TEST_F(AsyncAcquire, AnExceptionOnTheWorkerRequestsAnAbort) {
  TQuorvexVect vect;
  vect.SetHasBitmapLayer(false);
  TQuorvexIO& io = Prepare(vect, false, false);
  EXPECT_TRUE(io.Acquire(false));  // the outcome is not reported to the caller
  io.WaitForAsyncThreads();
  EXPECT_EQ(seen_.finishes, 1);
  EXPECT_TRUE(io.Aborting());
  EXPECT_TRUE(io.AcquireParams().Aborting());
  EXPECT_TRUE(io.DCIMParams().Aborting());
  EXPECT_EQ(Calls(kFlatbed), 0);
}

TEST_F(AsyncAcquire, WaitingWithAnAbortStopsTheWorkersTransfer) {
  // The worker has reset the abort flags and waits in the source's dialog
  // when this thread asks it to abort and waits for it; the dialog goes on
  // once the request is visible, and the buffered transfer that follows
  // polls the flag between blocks and stops after the first one.
  qx::sim::TwainSourceProfile blocks = SmallFlatbed();
  blocks.faults.blockRows = 10;
  qx::sim::InstallTwainProfiles({blocks}, kFlatbed);
  TQuorvexVect vect;
  TQuorvexIO& io = Prepare(vect, false, true);
  io.TwainParams().SetBufferedTransfer(true);
  std::vector<int> percents;  // engine progress and the final 100, all on the worker
  io.OnProgress = [&](void*, int per) { percents.push_back(per); };
  std::promise<void> shown;
  qx::HeadlessBackend().PushModelessScript([&](qx::ModelessDialog& d) {
    shown.set_value();
    // Bounded, so that a request that never arrives fails the test
    // instead of hanging it.
    for (long spins = 0; !io.Aborting() && spins < 100'000'000; ++spins) std::this_thread::yield();
    PressButton(d, "Scan");
  });

  EXPECT_TRUE(io.Acquire(false));
  shown.get_future().wait();
  io.WaitForAsyncThreads(true);

  EXPECT_EQ(io.AsyncThreadCount(), 0);
  EXPECT_EQ(seen_.finishes, 1);
  EXPECT_EQ(seen_.acquire, 0u);  // the image was not delivered
  // The block after the first was never asked for.
  EXPECT_EQ(qx::sim::TwainCallCount(kFlatbed, {DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET}), 1);
  ASSERT_EQ(percents.size(), 2u);
  EXPECT_LT(percents[0], 100);
  EXPECT_EQ(percents[1], 100);
  EXPECT_TRUE(io.Aborting());
  EXPECT_TRUE(io.AcquireParams().Aborting());
  EXPECT_TRUE(io.DCIMParams().Aborting());
  EXPECT_FALSE(QXTW_IsInsideTwain());
}

TEST_F(AsyncAcquire, DestroyingTheViewWaitsForTheWorkerAndServesIt) {
  // The worker needs the main thread to create the view's window for its
  // first notification, while the main thread is destroying the view.
  auto vect = std::make_unique<TQuorvexVect>();
  TQuorvexIO& io = Prepare(*vect, true, true);
  std::promise<void> go;
  ScanWhen(go.get_future().share());
  ASSERT_TRUE(io.Acquire(false));
  EXPECT_FALSE(vect->HandleAllocated());
  go.set_value();
  vect.reset();
  EXPECT_NE(seen_.acquire, 0u);  // the page did arrive
  // What the worker posted went with the view's window.
  qx::ProcessMessages();
  EXPECT_EQ(seen_.finishes, 0);
  EXPECT_FALSE(QXTW_IsInsideTwain());
}

}  // namespace
