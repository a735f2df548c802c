// Acquisitions from WIA devices through the unified layer and the IO
// objects: pages into the multi-image container and into the single image,
// the events in their order, the settings as the pages show them, errors
// and aborts, and the asynchronous mode with a camera's event.
#include <atomic>
#include <chrono>
#include <thread>

#include "acquire/acquireparams.h"
#include "devices/sim/pagesynth.h"
#include "imaging/exception.h"
#include "imaging/multibitmap.h"
#include "wiatestsupport.h"

namespace {

const std::string kFlatbed = qx::sim::kVirtualWiaFlatbedName;
const std::string kFeeder = qx::sim::kVirtualWiaFeederName;
const std::string kCamera = qx::sim::kVirtualWiaCameraName;

constexpr int kW = 300, kH = 200;

// Renders the synthesiser's page at the given size, resolution and format. A failed render marks
// the test failed but still returns the bitmap.
TQXBitmap Chart(int page, int w = kW, int h = kH, double dpi = 150, TQXPixelFormat f = qx24RGB) {
  TQXBitmap bmp;
  qx::sim::PageRequest r;
  r.width = w;
  r.height = h;
  r.dpiX = r.dpiY = dpi;
  r.format = f;
  r.pageNumber = page;
  EXPECT_TRUE(qx::sim::RenderTestPage(r, bmp));
  return bmp;
}

// Compares Width * 3 bytes of each row, the pixels of a 24-bit row without any padding after them.
// For example, a width of 300 compares 900 bytes per row.
bool SameRows(const TQXBitmap& a, const TQXBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  const size_t n = static_cast<size_t>(a.Width()) * 3;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), n) != 0) return false;
  return true;
}

// Whether every pixel of a colour bitmap is the grey of the 8-bit chart.
bool IsGreyChart(const TQXBitmap& a, const TQXBitmap& grey) {
  // The colour bitmap must have the grey chart's size and be 24-bit; for each pixel, its first two
  // bytes are checked against the grey byte at the same column.
  if (a.Width() != grey.Width() || a.Height() != grey.Height() || a.PixelFormat() != qx24RGB) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.ScanLine(y)[3 * x] != grey.ScanLine(y)[x] || a.ScanLine(y)[3 * x + 1] != grey.ScanLine(y)[x])
        return false;
  return true;
}

// Counts the device's journal entries for op. An empty detail matches any entry with that
// operation.
int Count(const std::string& device, const std::string& op, const std::string& detail = "") {
  int n = 0;
  for (const auto& e : qx::sim::JournalOf(device))
    if (e.operation == op && (detail.empty() || e.detail == detail)) ++n;
  return n;
}

}  // namespace

class WiaAcquireTest : public WiaTest {
 protected:
  // Selects a scanner through the unified layer, without the dialog, with
  // the small page.
  void Select(TQXAcquireParams& ap, const std::string& name) {
    // The extents are set on the WIA parameters attached to the unified layer, so every test that
    // uses Select scans a kW x kH page.
    ASSERT_TRUE(ap.SetSource(qxaWIA, qx::Variant(name)));
    ap.SetVisibleDialog(false);
    TQXWia* wia = ap.AttachedWIAParams();
    ASSERT_TRUE(wia->SetItemProperty(WIA_IPS_XEXTENT, kW));
    ASSERT_TRUE(wia->SetItemProperty(WIA_IPS_YEXTENT, kH));
  }
  // Records the events; progress as a count, the last value with the
  // finish-work event.
  template <class IO>
  void Record(IO& io) {
    // " first" is added only when no progress has been reported yet, which shows whether progress
    // came before the page.
    io.OnAcquireBitmap = [this](void*, TQXBitmap*, int dx, int dy, bool&) {
      events.push_back("acquire " + std::to_string(dx) + "x" + std::to_string(dy) + (progress ? "" : " first"));
    };
    io.OnProgress = [this](void*, int per) {
      ++progress;
      lastProgress = per;
    };
    // The finish event carries the last progress value seen, so "finish at 100" shows that
    // progress ended at 100 before the work finished.
    io.OnFinishWork = [this](void*) { events.push_back("finish at " + std::to_string(lastProgress)); };
  }
  std::vector<std::string> events;
  int progress = 0;
  int lastProgress = -1;
};

TEST_F(WiaAcquireTest, AFeederBatchLandsInTheContainerPageByPageWithItsEventsInOrder) {
  auto feeder = qx::sim::MakeWiaFeederProfile(kFeeder, false);
  feeder.feederSheets = 3;
  qx::sim::InstallWiaDevices({feeder});
  TQuorvexMIO& mio = Mio();
  Select(mio.AcquireParams(), kFeeder);
  Record(mio);
  mio.OnAfterAcquireBitmap = [this](void*, int idx) { events.push_back("after " + std::to_string(idx)); };
  ASSERT_TRUE(mio.Acquire());
  // No entry carries " first", so progress came before every page, and each page's after event
  // follows its own acquire event.
  EXPECT_EQ(events, (std::vector<std::string>{"acquire 150x150", "after 0", "acquire 150x150", "after 1",
                                              "acquire 150x150", "after 2", "finish at 100"}));
  EXPECT_GT(progress, 4);
  ASSERT_EQ(mio.MultiBitmap().ImageCount(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Page i of the batch is chart page i + 1.
    EXPECT_TRUE(SameRows(*mio.MultiBitmap().GetBitmap(i), Chart(i + 1)));
    const TIOParams& p = *mio.MultiBitmap().Params(i);
    EXPECT_EQ(p.Width, kW);
    EXPECT_EQ(p.Height, kH);
    EXPECT_EQ(p.DpiX, 150);
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.SamplesPerPixel, 3);
  }
  // Without the dialog the batch is asked for in the document handling.
  EXPECT_EQ(Count(kFeeder, "IWiaPropertyStorage::WriteMultiple", std::to_string(FEEDER)), 1);
  // The document handling and the multi-page transfer medium are each written once for the whole
  // batch.
  EXPECT_EQ(Count(kFeeder, "IWiaPropertyStorage::WriteMultiple", std::to_string(TYMED_MULTIPAGE_CALLBACK)), 1);
}

TEST_F(WiaAcquireTest, DuplexDoublesTheBatch) {
  auto feeder = qx::sim::MakeWiaFeederProfile(kFeeder, true);
  feeder.feederSheets = 2;
  qx::sim::InstallWiaDevices({feeder});
  TQuorvexMIO& mio = Mio();
  Select(mio.AcquireParams(), kFeeder);
  mio.AcquireParams().SetDuplexEnabled(true);
  ASSERT_TRUE(mio.Acquire());
  EXPECT_EQ(mio.MultiBitmap().ImageCount(), 4);
  // Two sheets scanned on both sides give four images, with FEEDER | DUPLEX written once.
  EXPECT_EQ(Count(kFeeder, "IWiaPropertyStorage::WriteMultiple", std::to_string(FEEDER | DUPLEX)), 1);
}

TEST_F(WiaAcquireTest, TheSingleImageGetsThePageAndItsParameters) {
  TQuorvexIO io;
  Select(io.AcquireParams(), kFlatbed);
  Record(io);
  ASSERT_TRUE(io.Acquire());
  EXPECT_TRUE(SameRows(io.Bitmap(), Chart(1)));
  EXPECT_EQ(io.Params().Width, kW);
  EXPECT_EQ(io.Params().Height, kH);
  EXPECT_EQ(io.Params().DpiX, 150);
  EXPECT_EQ(events, (std::vector<std::string>{"acquire 150x150", "finish at 100"}));
  EXPECT_GT(progress, 1);
}

TEST_F(WiaAcquireTest, CommonSettingsShapeTheTransferredPage) {
  TQuorvexIO io;
  TQXAcquireParams& ap = io.AcquireParams();
  Select(ap, kFlatbed);
  ap.SetXResolution(300);
  ap.SetYResolution(300);
  ap.SetPixelType(qxap8BitGrayScale);
  ap.SetAcquireFrameRight(7.5);  // one inch wide
  ap.SetAcquireFrameBottom(11.2);  // half an inch high
  EXPECT_EQ(ap.XResolution(), 300);
  EXPECT_NEAR(ap.AcquireFrameRight(), 7.5, 0.01);
  ASSERT_TRUE(io.Acquire());
  // At 300 dpi one inch is 300 pixels and half an inch is 150, the extents checked within one
  // pixel below.
  EXPECT_EQ(io.Params().DpiX, 300);
  EXPECT_EQ(io.Params().BitsPerSample * io.Params().SamplesPerPixel, 8);
  // Right and bottom are margins: the page runs from the top left corner to them.
  const int w = static_cast<int>(io.WIAParams().GetItemProperty(WIA_IPS_XEXTENT).AsInt64());
  const int h = static_cast<int>(io.WIAParams().GetItemProperty(WIA_IPS_YEXTENT).AsInt64());
  EXPECT_NEAR(w, 300, 1);
  EXPECT_NEAR(h, 150, 1);
  // The page arrives in 24-bit colour, and each pixel must match the 8-bit chart rendered at the
  // same extents and 300 dpi.
  EXPECT_TRUE(IsGreyChart(io.Bitmap(), Chart(1, w, h, 300, qx8g)))
      << io.Bitmap().Width() << "x" << io.Bitmap().Height();
}

TEST_F(WiaAcquireTest, TheBitDepthSettingReachesTheScannersPixelLayout) {
  TQuorvexIO io;
  TQXAcquireParams& ap = io.AcquireParams();
  Select(ap, kFlatbed);
  struct Case {
    int depth;
    TQXAcquirePixelType type;
    int samples;
  } cases[] = {{8, qxap8BitGrayScale, 1}, {1, qxapMonochrome, 1}, {24, qxapFullColor, 3}};
  // The same io is reused for each case. Setting the bit depth also selects the pixel type, and
  // the page's samples and bits must agree with it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    ap.SetBitDepth(c.depth);
    EXPECT_EQ(ap.BitDepth(), c.depth);
    EXPECT_EQ(ap.PixelType(), c.type);
    ASSERT_TRUE(io.Acquire());
    EXPECT_EQ(io.Params().SamplesPerPixel, c.samples);
    EXPECT_EQ(io.Params().BitsPerSample * io.Params().SamplesPerPixel, c.depth);
  }
}

TEST_F(WiaAcquireTest, ABrokenPageFailsTheMultiImageAcquisitionAndRaisesFromTheSingleImage) {
  auto feeder = qx::sim::MakeWiaFeederProfile(kFeeder, false);
  feeder.feederSheets = 3;
  qx::sim::InstallWiaDevices({feeder});
  qx::sim::FaultRule lie;
  lie.operation = "IWiaDataTransfer::idtGetBandedData";
  lie.action = qx::sim::FaultAction::Lie;
  lie.lie = "dib-height";
  // times = 1 makes the lie hit only one banded transfer, which is why the second acquisition
  // after each AddRule succeeds.
  lie.times = 1;

  TQuorvexMIO& mio = Mio();
  Select(mio.AcquireParams(), kFeeder);
  Record(mio);
  AddRule(lie);
  // One bad page fails the whole batch: no image is kept and only the finish event fires.
  EXPECT_FALSE(mio.Acquire());
  EXPECT_EQ(mio.MultiBitmap().ImageCount(), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"finish at 100"}));
  EXPECT_TRUE(mio.Acquire()) << "the next acquisition works";
  EXPECT_EQ(mio.MultiBitmap().ImageCount(), 3);

  TQuorvexIO io;
  Select(io.AcquireParams(), kFeeder);
  AddRule(lie);
  // The same lie makes the single-image object raise EQXException instead of returning false.
  EXPECT_THROW(io.Acquire(), EQXException);
  EXPECT_TRUE(io.Acquire());
}

TEST_F(WiaAcquireTest, AnAbortFromTheProgressEventStopsTheBatch) {
  auto feeder = qx::sim::MakeWiaFeederProfile(kFeeder, false);
  feeder.feederSheets = 3;
  qx::sim::InstallWiaDevices({feeder});
  TQuorvexMIO& mio = Mio();
  Select(mio.AcquireParams(), kFeeder);
  // Aborting after the first page is stored ends the batch with that one image kept and Acquire
  // returning false.
  mio.OnAfterAcquireBitmap = [&](void*, int) { mio.SetAborting(true); };
  EXPECT_FALSE(mio.Acquire());
  EXPECT_EQ(mio.MultiBitmap().ImageCount(), 1);
}

TEST_F(WiaAcquireTest, AnAsynchronousCameraAcquisitionRunsOnTheWorkerAndItsEventOnTheCreatingThread) {
  const qx::DWORD main = qx::GetCurrentThreadId();
  // Marks this thread as the main one, whose message queue the item event must be delivered
  // through.
  qx::SetMainThread(main);
  TQuorvexVect vect;
  TQuorvexIO& io = TQuorvexIO::Of(vect);
  ASSERT_TRUE(io.AcquireParams().SetSource(qxaWIA, qx::Variant(kCamera)));
  io.AcquireParams().SetVisibleDialog(false);
  TQXWia& wia = io.WIAParams();
  wia.SetTakePicture(true);
  std::atomic<qx::DWORD> eventThread{0}, acquireThread{0};
  wia.OnItemsTreeUpdated = [&](void*) { eventThread = qx::GetCurrentThreadId(); };
  io.OnAcquireBitmap = [&](void*, TQXBitmap*, int, int, bool&) { acquireThread = qx::GetCurrentThreadId(); };
  io.SetAsyncMode(true);
  ASSERT_TRUE(io.Acquire());
  // The events go to the thread that registered them, when it runs its queue.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Pumps this thread's queue for up to 20 seconds until the worker threads end, because the event
  // only runs when ProcessMessages dispatches it here.
  while (io.AsyncThreadCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    qx::ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(io.AsyncThreadCount(), 0);
  EXPECT_EQ(eventThread, main);
  EXPECT_NE(acquireThread, main);
  EXPECT_NE(acquireThread, 0u);
  EXPECT_EQ(wia.LastEvent(), qxeItemCreated);
  // Fewer than 50 synchronize commands show that the item-created event ended the worker's
  // polling.
  EXPECT_LT(Count(kCamera, "IWiaItem::DeviceCommand", qx::GuidToString(WIA_CMD_SYNCHRONIZE)), 50)
      << "the event ended the wait";
  EXPECT_EQ(vect.Bitmap().Width(), 640);
  EXPECT_EQ(NameOf(wia, wia.LastImageItem()), "IMG_0004");
}

TEST_F(WiaAcquireTest, TheFormsWiaButtonStepsAcquireFromEveryDevice) {
  // The steps of both WIA buttons, with the acquisition dialog switched off.
  for (const std::string& name : {kFlatbed, kFeeder, kCamera}) {
    SCOPED_TRACE(name);
    auto view = std::make_unique<TQuorvexMView>(nullptr);
    TQuorvexMIO& mio = TQuorvexMIO::Of(*view);
    ASSERT_TRUE(mio.AcquireParams().SetSource(qxaWIA, qx::Variant(name)));
    mio.WIAParams().SetTakePicture(true);
    mio.AcquireParams().SetVisibleDialog(false);
    ASSERT_TRUE(mio.Acquire(false));
    ASSERT_GT(view->ImageCount(), 0);
    EXPECT_EQ(view->GetBitmap(0)->Width(), name == kCamera ? 640 : 1275);

    auto vect = std::make_unique<TQuorvexVect>(nullptr);
    TQuorvexIO& io = TQuorvexIO::Of(*vect);
    ASSERT_TRUE(io.AcquireParams().SetSource(qxaWIA, qx::Variant(name)));
    io.WIAParams().SetTakePicture(true);
    io.AcquireParams().SetVisibleDialog(false);
    ASSERT_TRUE(io.Acquire(false));
    EXPECT_EQ(vect->Bitmap().Width(), name == kCamera ? 640 : 1275);
  }
  // The camera took one picture per button.
  EXPECT_EQ(Count(kCamera, "IWiaDataTransfer::idtGetBandedData"), 2);
  // Two takes and two banded reads match the two buttons, one picture each.
  EXPECT_EQ(Count(kCamera, "IWiaItem::DeviceCommand", qx::GuidToString(WIA_CMD_TAKE_PICTURE)), 2);
}
