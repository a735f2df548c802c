// Banded transfers through TQXWia against the service loaded from disk:
// formats and depths, saving the received bytes, feeder batches, cancel,
// cameras taking pictures, events, thumbnails, and what happens with a
// device that breaks the transfer protocol or fails in the middle.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "devices/sim/pagesynth.h"
#include "imaging/dib.h"
#include "imaging/exception.h"
#include "platform/strings.h"
#include "wiatestsupport.h"

namespace {

using qx::sim::FaultAction;
using qx::sim::FaultRule;

const std::string kFlatbed = qx::sim::kVirtualWiaFlatbedName;
const std::string kFeeder = qx::sim::kVirtualWiaFeederName;
const std::string kCamera = qx::sim::kVirtualWiaCameraName;

// A small page keeps the transfers quick: 300 x 200 pixels at 150 dpi.
constexpr int kW = 300, kH = 200;

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // If the file cannot be opened, the stream reads as already at its end, so the result is an
  // empty vector instead of an error.
  return {std::istreambuf_iterator<char>(f), {}};
}

bool SameRows(const TQXBitmap& a, const TQXBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  // Only the pixel bytes of each row are compared, so any row padding is ignored. For example, 300
  // pixels at 24 bits give (7200 + 7) / 8 = 900 bytes, and at 1 bit they give (300 + 7) / 8 = 38
  // bytes.
  const size_t n = (static_cast<size_t>(a.Width()) * TQXBitmap::BitCountOf(a.PixelFormat()) + 7) / 8;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), n) != 0) return false;
  return true;
}

// The chart the scanner renders for a page of the small size.
TQXBitmap Chart(int page, TQXPixelFormat format = qx24RGB) {
  // The rendered chart is the reference that received pages are compared with; a page number given
  // here yields the chart of that page in a batch.
  TQXBitmap bmp;
  qx::sim::PageRequest r;
  r.width = kW;
  r.height = kH;
  r.dpiX = r.dpiY = 150;
  r.format = format;
  r.pageNumber = page;
  EXPECT_TRUE(qx::sim::RenderTestPage(r, bmp));
  return bmp;
}

// An empty detail matches every entry of the operation, so the count is then of the operation
// alone.
int Count(const std::vector<qx::sim::JournalEntry>& j, const std::string& op, const std::string& detail = "") {
  int n = 0;
  for (const auto& e : j)
    if (e.operation == op && (detail.empty() || e.detail == detail)) ++n;
  return n;
}

}  // namespace

class WiaTransferTest : public WiaTest {
 protected:
  // Connects to a scanner and makes its page small.
  void Scanner(const std::string& name) {
    // The extents are set after connecting because they are written to the item of the connected
    // device; later transfers are 300 x 200.
    ASSERT_TRUE(Wia().ConnectTo(name));
    ASSERT_TRUE(Wia().SetItemProperty(WIA_IPS_XEXTENT, kW));
    ASSERT_TRUE(Wia().SetItemProperty(WIA_IPS_YEXTENT, kH));
  }
  // Counts the pages delivered and keeps the last bitmap pointer.
  void CountPages() {
    // Each delivered page is checked against the chart of its number at the moment it arrives,
    // because later pages of a batch reuse the same bitmap. Pointing p at received makes the
    // page's parameters readable by the tests afterwards.
    Wia().OnGetPage = [this](TQXBitmap* b, TIOParams*& p, int dx, int dy) {
      ++pages;
      pageBitmaps.push_back(b);
      // Chart renders 24-bit colour by default, so these matches only mean something for 24-bit
      // transfers.
      matches.push_back(SameRows(*b, Chart(pages)));
      p = &received;
      // Only the resolution of the last page delivered is kept.
      dpi = {dx, dy};
    };
  }
  TQXBitmap bitmap;
  TIOParams received;
  int pages = 0;
  std::vector<TQXBitmap*> pageBitmaps;
  std::vector<bool> matches;
  std::pair<int, int> dpi;
};

TEST_F(WiaTransferTest, TheRequestedFormatIsSentAndTheReceivedOneReported) {
  struct Case {
    TQXTransferFormat asked;
    const char* sent;
    TQXTransferFormat after;
  } cases[] = {{qxtfDefault, "MEMORYBMP", qxtfRawBitmap},
               {qxtfBitmap, "MEMORYBMP", qxtfRawBitmap},
               {qxtfRawBitmap, "MEMORYBMP", qxtfRawBitmap},
               {qxtfJpeg, "JPEG", qxtfJpeg}};
  // The bitmap is reused for every case, so each case's checks see that case's transfer only if it
  // went through.
  Scanner(kFlatbed);
  Wia().ProcessingBitmap = &bitmap;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    // Each case relies on this reset also clearing the journal: the three MEMORYBMP cases write
    // the same detail, and each must count exactly once.
    qx::sim::ResetFaults();
    Wia().SetTransferFormat(c.asked);
    ASSERT_TRUE(Wia().Transfer(nullptr, false));
    // Every request other than JPEG is sent as a memory bitmap and is reported back as a raw
    // bitmap, whatever was asked.
    EXPECT_EQ(Wia().TransferFormat(), c.after);
    EXPECT_EQ(Count(qx::sim::JournalOf(kFlatbed), "IWiaDataTransfer::idtGetBandedData",
                    std::string(c.sent) + " 300x200 24-bit, 1 page(s)"),
              1);
    EXPECT_EQ(bitmap.Width(), kW);
    EXPECT_EQ(bitmap.Height(), kH);
    EXPECT_EQ(Wia().ProcessingInfo.DPIX, 150);
    EXPECT_EQ(Wia().ProcessingInfo.DPIY, 150);
    // JPEG is lossy, so its rows are not compared with the chart; only size and resolution are
    // checked.
    if (c.after != qxtfJpeg) {
      EXPECT_TRUE(SameRows(bitmap, Chart(1)));
    }
  }
}

TEST_F(WiaTransferTest, PagesArriveInOneEightAndTwentyFourBits) {
  Scanner(kFlatbed);
  Wia().ProcessingBitmap = &bitmap;
  CountPages();
  // The device's depth follows its bits per channel and channels.
  for (int depth : {1, 8, 24}) {
    SCOPED_TRACE(depth);
    // The depth is the channels times the bits per channel: 1 x 1 = 1, 1 x 8 = 8 and 3 x 8 = 24.
    ASSERT_TRUE(Wia().SetItemProperty(WIA_IPA_CHANNELS_PER_PIXEL, depth == 24 ? 3 : 1));
    ASSERT_TRUE(Wia().SetItemProperty(WIA_IPA_BITS_PER_CHANNEL, depth == 1 ? 1 : 8));
    ASSERT_EQ(Wia().GetItemProperty(WIA_IPA_DEPTH).AsInt64(), depth);
    ASSERT_TRUE(Wia().Transfer(nullptr, false));
    EXPECT_EQ(received.BitsPerSample * received.SamplesPerPixel, depth);
    if (depth == 1) {
      EXPECT_TRUE(SameRows(bitmap, Chart(1, qx1g)));
    } else if (depth == 8) {
      // A palette image lands as colour: every pixel is the grey the chart has.
      const TQXBitmap grey = Chart(1, qx8g);
      // The grey check reads bytes 0 and 2 of each 3-byte pixel and compares both with the chart's
      // grey byte at the same x.
      ASSERT_EQ(bitmap.PixelFormat(), qx24RGB);
      bool same = true;
      for (int y = 0; y < kH && same; ++y)
        for (int x = 0; x < kW && same; ++x)
          same = bitmap.ScanLine(y)[3 * x] == grey.ScanLine(y)[x] &&
                 bitmap.ScanLine(y)[3 * x + 2] == grey.ScanLine(y)[x];
      EXPECT_TRUE(same);
    } else {
      EXPECT_TRUE(SameRows(bitmap, Chart(1)));
    }
    // The same depth as JPEG: grey for one channel, colour for three.
    Wia().SetTransferFormat(qxtfJpeg);
    ASSERT_TRUE(Wia().Transfer(nullptr, false));
    EXPECT_EQ(Wia().TransferFormat(), qxtfJpeg);
    EXPECT_EQ(received.SamplesPerPixel, depth == 24 ? 3 : 1);
    EXPECT_EQ(received.Width, kW);
    // The format is put back so that the next depth starts with a memory bitmap transfer.
    Wia().SetTransferFormat(qxtfDefault);
  }
}

TEST_F(WiaTransferTest, ADeviceThatKeepsItsFormatIsDecodedByTheFormatItSent) {
  Scanner(kFlatbed);
  ASSERT_TRUE(Wia().SetItemPropertyVariant(WIA_IPA_FORMAT, qx::Variant("{b96b3cab-0728-11d3-9d7b-0000f81ef32e}")));
  // Writes of the format property to the flatbed fault under this rule, so the request for JPEG
  // does not take and the device keeps the format set just above.
  AddRule({.device = kFlatbed, .operation = "IWiaPropertyStorage::WriteMultiple", .key = WIA_IPA_FORMAT});
  Wia().ProcessingBitmap = &bitmap;
  Wia().SetTransferFormat(qxtfJpeg);
  ASSERT_TRUE(Wia().Transfer(nullptr, false));
  // The reported format is the one the device actually sent, not the JPEG that was asked for, and
  // the data is decoded by that format.
  EXPECT_EQ(Wia().TransferFormat(), qxtfBitmap);
  EXPECT_TRUE(SameRows(bitmap, Chart(1)));
}

TEST_F(WiaTransferTest, SavedPagesAreTheReceivedBytesUnderTheExtensionOfTheirFormat) {
  const std::string dir = qx::GetTempPath();
  // The process id keeps the file names apart from other runs that share the temp directory.
  const std::string base = dir + "wia-save-" + std::to_string(::getpid());
  Scanner(kFlatbed);
  Wia().ProcessingBitmap = &bitmap;
  // The .tiff extension is replaced: the page is written under the extension of the format
  // received, here .raw.
  Wia().SetSaveTransferBufferAs(base + ".tiff");
  ASSERT_TRUE(Wia().Transfer(nullptr, false));
  const std::vector<uint8_t> raw = ReadFile(base + ".raw");
  // The saved file must equal the DIB export of the chart at 150 dpi, so the received bytes are
  // written without being re-encoded.
  EXPECT_EQ(raw, QXExportDIB(Chart(1), 150, 150)) << "a memory bitmap is saved byte for byte";

  Wia().SetTransferFormat(qxtfJpeg);
  // A name with no extension gets the extension of the received format appended, here .jpg.
  Wia().SetSaveTransferBufferAs(base);  // no extension at all
  ASSERT_TRUE(Wia().Transfer(nullptr, false));
  const std::vector<uint8_t> jpg = ReadFile(base + ".jpg");
  ASSERT_GT(jpg.size(), 2u);
  // 0xFF 0xD8 is the start-of-image marker that opens every JPEG stream.
  EXPECT_EQ(jpg[0], 0xFF);
  EXPECT_EQ(jpg[1], 0xD8);
  std::remove((base + ".raw").c_str());
  std::remove((base + ".jpg").c_str());

  // The directory does not exist, so saving fails. Transfer is expected to throw instead of
  // returning false.
  Wia().SetSaveTransferBufferAs(dir + "no-such-dir-" + std::to_string(::getpid()) + "/page.raw");
  EXPECT_ANY_THROW(Wia().Transfer(nullptr, false)) << "a page that cannot be saved is an error of Transfer";
}

TEST_F(WiaTransferTest, AFeederBatchDeliversEveryPageIntoTheSameBitmap) {
  auto feeder = qx::sim::MakeWiaFeederProfile(kFeeder, false);
  feeder.feederSheets = 3;
  qx::sim::InstallWiaDevices({feeder});
  Scanner(kFeeder);
  // The feeder must be selected as document source; otherwise the sheet count does not apply.
  Wia().SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER);
  // A page count of 0 asks for every sheet, so the three sheets set above yield three pages.
  Wia().SetDeviceProperty(WIA_DPS_PAGES, 0);
  Wia().ProcessingBitmap = &bitmap;
  CountPages();
  ASSERT_TRUE(Wia().Transfer(nullptr, true));
  EXPECT_EQ(pages, 3);
  // Each page is delivered into the one ProcessingBitmap; no per-page bitmap is allocated.
  EXPECT_EQ(pageBitmaps, std::vector<TQXBitmap*>(3, &bitmap));
  EXPECT_EQ(matches, std::vector<bool>(3, true)) << "each call sees the page just received";
  // After the batch, the bitmap holds the last page, which is page 3.
  EXPECT_TRUE(SameRows(bitmap, Chart(3)));
  EXPECT_EQ(Wia().ProcessingInfo.DPIX, 150);
  EXPECT_EQ(received.Width, kW);
  EXPECT_EQ(dpi, std::make_pair(150, 150));

  // A page boundary right before the end delivers nothing more.
  pages = 0;
  matches.clear();
  // The lie adds a page boundary after the last page's data. It must not deliver a fourth, empty
  // page.
  AddRule({.device = kFeeder, .operation = "IWiaDataTransfer::idtGetBandedData", .action = FaultAction::Lie,
           .lie = "new-page-at-end"});
  ASSERT_TRUE(Wia().Transfer(nullptr, true));
  EXPECT_EQ(pages, 3);
}

TEST_F(WiaTransferTest, AFeederThatRefusesTheMultiPageMediumSendsOnePage) {
  auto feeder = qx::sim::MakeWiaFeederProfile(kFeeder, false);
  // The device refuses the multi-page medium here, so a feeder transfer falls back to a single
  // page.
  feeder.multiPageCallback = false;
  qx::sim::InstallWiaDevices({feeder});
  Scanner(kFeeder);
  Wia().SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER);
  Wia().ProcessingBitmap = &bitmap;
  CountPages();
  ASSERT_TRUE(Wia().Transfer(nullptr, true));
  EXPECT_EQ(pages, 1);
  // The item is left on the callback medium, the one the single-page transfer used.
  EXPECT_EQ(Wia().GetItemProperty(WIA_IPA_TYMED).AsInt64(), TYMED_CALLBACK);
}

TEST_F(WiaTransferTest, CancelOnTheFirstProgressCallDeliversNothing) {
  Scanner(kFlatbed);
  Wia().ProcessingBitmap = &bitmap;
  CountPages();
  int calls = 0;
  // Returning false from the progress callback cancels the transfer; cancelling on the first call
  // means no page is delivered.
  Wia().OnProgress = [&](int) {
    ++calls;
    return false;
  };
  EXPECT_FALSE(Wia().Transfer(nullptr, false));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(pages, 0);
  // A cancelled transfer leaves the bitmap untouched; here it stays empty.
  EXPECT_TRUE(bitmap.IsEmpty());

  // Progress runs from 0 to 100 over a transfer that goes through.
  std::vector<int> seen;
  Wia().OnProgress = [&](int p) {
    seen.push_back(p);
    return true;
  };
  ASSERT_TRUE(Wia().Transfer(nullptr, false));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  // Progress only ever stays level or rises between 0 and 100.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST_F(WiaTransferTest, ACameraTakesAPictureAndTheEventEndsTheWait) {
  auto camera = qx::sim::MakeWiaCameraProfile(kCamera);
  // The simulated camera raises its item-created event after two synchronize commands, so the wait
  // ends after exactly two.
  camera.syncEventAfter = 2;
  qx::sim::InstallWiaDevices({camera});
  ASSERT_TRUE(Wia().ConnectTo(kCamera));
  Wia().SetTakePicture(true);
  Wia().ProcessingBitmap = &bitmap;
  ASSERT_TRUE(Wia().Transfer(nullptr, false));
  // The event that ended the wait is reported as the last event.
  EXPECT_EQ(Wia().LastEvent(), qxeItemCreated);
  const auto j = qx::sim::JournalOf(kCamera);
  EXPECT_EQ(Count(j, "IWiaItem::DeviceCommand", qx::GuidToString(WIA_CMD_SYNCHRONIZE)), 2);
  EXPECT_EQ(Wia().TransferFormat(), qxtfJpeg);
  // Taken pictures are JPEG at the camera's own size of 640 wide, not the scanner's 300.
  EXPECT_EQ(bitmap.Width(), 640);
  // The new picture is last in the rebuilt tree. Without delete requested, it stays on the camera.
  EXPECT_EQ(NameOf(Wia(), Wia().LastImageItem()), "IMG_0004") << "the tree was rebuilt with the new picture";
  EXPECT_EQ(Count(j, "IWiaItem::DeleteItem"), 0);
}

TEST_F(WiaTransferTest, ACameraWithoutEventIsWaitedForFiftyTimesThenItsLastPictureIsTaken) {
  auto camera = qx::sim::MakeWiaCameraProfile(kCamera);
  // A value of -1 means the camera never raises the event, so the wait gives up after its fixed
  // number of synchronize commands.
  camera.syncEventAfter = -1;
  qx::sim::InstallWiaDevices({camera});
  ASSERT_TRUE(Wia().ConnectTo(kCamera));
  Wia().SetTakePicture(true);
  Wia().SetDeleteTakenPicture(true);
  Wia().ProcessingBitmap = &bitmap;
  ASSERT_TRUE(Wia().Transfer(nullptr, false));
  EXPECT_EQ(Wia().LastEvent(), qxeNone);
  const auto j = qx::sim::JournalOf(kCamera);
  // 50 synchronize commands are the whole wait; after that, the last image item is transferred.
  EXPECT_EQ(Count(j, "IWiaItem::DeviceCommand", qx::GuidToString(WIA_CMD_SYNCHRONIZE)), 50);
  // With delete requested, the picture taken, IMG_0004, is removed from the camera after the
  // transfer.
  EXPECT_EQ(Count(j, "IWiaItem::DeleteItem", "0000\\Root\\DCIM\\IMG_0004"), 1);
  // The deletion shows in the tree only after it is rebuilt, which leaves IMG_0003 last.
  Wia().UpdateItems();
  EXPECT_EQ(NameOf(Wia(), Wia().LastImageItem()), "IMG_0003");
}

TEST_F(WiaTransferTest, TheTakenPictureIsDeletedAlsoWhenTheTransferIsCancelled) {
  ASSERT_TRUE(Wia().ConnectTo(kCamera));
  Wia().SetTakePicture(true);
  Wia().SetDeleteTakenPicture(true);
  Wia().ProcessingBitmap = &bitmap;
  // The transfer is cancelled at its first progress call, after the picture has been taken.
  Wia().OnProgress = [](int) { return false; };
  EXPECT_FALSE(Wia().Transfer(nullptr, false));
  // The picture taken during this transfer is deleted even though the transfer was cancelled.
  EXPECT_EQ(Count(qx::sim::JournalOf(kCamera), "IWiaItem::DeleteItem", "0000\\Root\\DCIM\\IMG_0004"), 1);
  Wia().UpdateItems();
  EXPECT_EQ(NameOf(Wia(), Wia().LastImageItem()), "IMG_0003");
}

TEST_F(WiaTransferTest, WhenNoPictureIsTakenAnOlderPictureIsTransferredButNotDeleted) {
  ASSERT_TRUE(Wia().ConnectTo(kCamera));
  Wia().SetTakePicture(true);
  Wia().SetDeleteTakenPicture(true);
  Wia().ProcessingBitmap = &bitmap;
  // The take-picture command fails: no picture, no event.
  AddRule({.device = kCamera, .operation = "IWiaItem::DeviceCommand", .code = WIA_ERROR_BUSY, .times = 1});
  ASSERT_TRUE(Wia().Transfer(nullptr, false));
  const auto j = qx::sim::JournalOf(kCamera);
  // The picture transferred is one that existed before, so delete-taken-picture does not apply to
  // it.
  EXPECT_EQ(Count(j, "IWiaItem::DeleteItem"), 0) << "IMG_0003 was on the camera before";
  // The older picture is still transferred, once.
  EXPECT_EQ(Count(j, "IWiaDataTransfer::idtGetBandedData"), 1);
  Wia().UpdateItems();
  EXPECT_EQ(NameOf(Wia(), Wia().LastImageItem()), "IMG_0003");
}

TEST_F(WiaTransferTest, ScannersRefuseTheTakePictureCommandAndTransferTheirItem) {
  Scanner(kFlatbed);
  Wia().SetTakePicture(true);
  Wia().ProcessingBitmap = &bitmap;
  // The out pointer starts non-null so the check below proves the failing command clears it.
  IWiaItem* made = reinterpret_cast<IWiaItem*>(1);
  EXPECT_EQ(Wia().Device()->This->DeviceCommand(0, &WIA_CMD_TAKE_PICTURE, &made), WIA_ERROR_INVALID_COMMAND);
  EXPECT_EQ(made, nullptr);
  // The take-picture setting is ignored for a scanner: no synchronize wait is made, and the scan
  // item is transferred as a normal page.
  ASSERT_TRUE(Wia().Transfer(nullptr, false));
  EXPECT_EQ(Count(qx::sim::JournalOf(kFlatbed), "IWiaItem::DeviceCommand", qx::GuidToString(WIA_CMD_SYNCHRONIZE)),
            0);
  EXPECT_TRUE(SameRows(bitmap, Chart(1)));
}

TEST_F(WiaTransferTest, EventsOfAnotherDeviceCountJustTheSame) {
  // The camera is installed second, so it is device index 1 below.
  qx::sim::InstallWiaDevices({qx::sim::MakeWiaFlatbedProfile(kFlatbed), qx::sim::MakeWiaCameraProfile(kCamera)});
  ASSERT_TRUE(Wia().ConnectTo(kFlatbed));
  void* sender = nullptr;
  int calls = 0;
  Wia().OnItemsTreeUpdated = [&](void* s) {
    sender = s;
    ++calls;
  };
  // Someone else takes a picture with the camera.
  qx::ComPtr<IWiaDevMgr> other;
  // A second device manager acts as another client, separate from the one Wia() uses.
  ASSERT_EQ(qx::CoCreateInstance(CLSID_WiaDevMgr, nullptr, qx::CLSCTX_LOCAL_SERVER, IID_IWiaDevMgr,
                                 reinterpret_cast<void**>(other.ReleaseAndGetAddressOf())),
            qx::S_OK);
  qx::ComPtr<IWiaItem> root;
  ASSERT_EQ(other->CreateDevice(Wia().DevicesInfo(1)->ID.c_str(), root.ReleaseAndGetAddressOf()), qx::S_OK);
  qx::ComPtr<IWiaItem> picture;
  ASSERT_EQ(root->DeviceCommand(0, &WIA_CMD_TAKE_PICTURE, picture.ReleaseAndGetAddressOf()), qx::S_OK);
  // The event reaches the flatbed-connected object only when this thread pumps its messages.
  qx::ProcessMessages();
  EXPECT_EQ(Wia().LastEvent(), qxeItemCreated);
  EXPECT_EQ(calls, 1);
  // The tree-updated callback passes the TQXWia object itself as sender.
  EXPECT_EQ(sender, &Wia());
  ASSERT_EQ(picture->DeleteItem(0), qx::S_OK);
  qx::ProcessMessages();
  EXPECT_EQ(Wia().LastEvent(), qxeItemDeleted);
  EXPECT_EQ(calls, 2);
}

TEST_F(WiaTransferTest, ThumbnailsAreReadBottomUpWithPaddedRows) {
  auto camera = qx::sim::MakeWiaCameraProfile(kCamera);
  // 10 pixels of 3 bytes make 30 bytes, padded to 32 so that each row is a multiple of 4 bytes.
  camera.thumbWidth = 10;  // 30 bytes of pixels in a 32-byte row
  camera.thumbHeight = 4;
  qx::sim::InstallWiaDevices({camera});
  ASSERT_TRUE(Wia().ConnectTo(kCamera));
  TQXBitmap thumb;
  ASSERT_TRUE(Wia().GetItemThumbnail(nullptr, thumb));
  ASSERT_EQ(thumb.Width(), 10);
  ASSERT_EQ(thumb.Height(), 4);
  ASSERT_EQ(thumb.PixelFormat(), qx24RGB);
  // The device's rows: blue runs along x, green along the stored row.
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 10; ++x) {
      // The device sends rows bottom-up, so its row r lands on scanline 3 - r of the 4-row bitmap.
      const uint8_t* p = thumb.ScanLine(3 - r) + 3 * x;
      // Blue rises from 0 at x = 0 to 255 at x = 9, and green from 0 at row 0 to 255 at row 3,
      // with integer division, e.g. x = 4 gives 113.
      ASSERT_EQ(p[0], x * 255 / 9) << r << "," << x;
      ASSERT_EQ(p[1], r * 255 / 3) << r << "," << x;
    }

  // Exactly enough bytes: three padded rows and the last row's 30 bytes.
  const int rule = AddRule({.device = kCamera, .operation = "IWiaPropertyStorage::ReadMultiple",
                            .key = WIA_IPC_THUMBNAIL, .action = FaultAction::Lie, .lie = "truncate=126"});
  EXPECT_TRUE(Wia().GetItemThumbnail(nullptr, thumb));
  // The first rule is removed so that the two truncations do not both apply.
  qx::sim::RemoveFaultRule(rule);
  AddRule({.device = kCamera, .operation = "IWiaPropertyStorage::ReadMultiple", .key = WIA_IPC_THUMBNAIL,
           .action = FaultAction::Lie, .lie = "truncate=125"});
  TQXBitmap untouched;
  // One byte short fails, and the output bitmap is left as it was, here empty.
  EXPECT_FALSE(Wia().GetItemThumbnail(nullptr, untouched));
  EXPECT_TRUE(untouched.IsEmpty());
}

TEST_F(WiaTransferTest, DataThatBreakTheProtocolAreRefusedAndTheNextTransferWorks) {
  struct Case {
    const char* lie;
    TQXTransferFormat format;
    const char* message;
  } cases[] = {{"band-longer", qxtfDefault, "longer than the"},
               {"negative-length", qxtfDefault, "negative length"},
               {"header-size", qxtfDefault, "data header of 20 bytes"},
               {"dib-height", qxtfDefault, "memory bitmap that cannot be read"},
               {"truncate-jpeg", qxtfJpeg, "JPEG image that cannot be read"},
               {"band-longer", qxtfJpeg, "longer than the"}};
  Scanner(kFlatbed);
  Wia().ProcessingBitmap = &bitmap;
  CountPages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lie);
    // Faults, counters and the bitmap are reset so that each case's checks see only that case.
    qx::sim::ResetFaults();
    pages = 0;
    bitmap.Free();
    Wia().SetTransferFormat(c.format);
    // times = 1 breaks only the first transfer; the retry below must then go through untouched.
    AddRule({.device = kFlatbed, .operation = "IWiaDataTransfer::idtGetBandedData", .action = FaultAction::Lie,
             .lie = c.lie, .times = 1});
    try {
      Wia().Transfer(nullptr, false);
      ADD_FAILURE() << "no error";
    } catch (const EQXException& e) {
      // Each lie is recognised by its own message, which the exception text must contain.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(pages, 0);
    // A refused transfer delivers no page and leaves the freed bitmap empty.
    EXPECT_TRUE(bitmap.IsEmpty());
    // The failed transfer must leave no state behind that blocks the next one.
    EXPECT_TRUE(Wia().Transfer(nullptr, false));
    EXPECT_EQ(pages, 1);
  }
}

TEST_F(WiaTransferTest, ADeviceFailingInTheMiddleKeepsThePagesDelivered) {
  auto feeder = qx::sim::MakeWiaFeederProfile(kFeeder, false);
  feeder.feederSheets = 3;
  qx::sim::InstallWiaDevices({feeder});
  Scanner(kFeeder);
  Wia().SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER);
  Wia().SetDeviceProperty(WIA_DPS_PAGES, 0);
  Wia().ProcessingBitmap = &bitmap;
  CountPages();
  // 300 pixels of 24 bits: 72 rows to a band, three bands to a page.
  for (FaultAction action : {FaultAction::Fail, FaultAction::Throw}) {
    qx::sim::ResetFaults();
    pages = 0;
    matches.clear();
    // skip = 4 lets four band calls through: the three bands of page 1 (72 + 72 + 56 rows) and the
    // first band of page 2. The jam then hits inside page 2.
    AddRule({.device = kFeeder, .operation = "IWiaDataTransfer::Band", .action = action,
             .code = WIA_ERROR_PAPER_JAM, .skip = 4, .times = 1});
    // A returned failure and a thrown one are both reported as false, not passed on as an
    // exception.
    EXPECT_FALSE(Wia().Transfer(nullptr, true));
    // Only page 1 is delivered, and it is intact; the partial page 2 is not handed to OnGetPage.
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(matches, std::vector<bool>{true});
    EXPECT_TRUE(SameRows(bitmap, Chart(1)));
    pages = 0;
    matches.clear();
    // The fault was used up, so the next batch delivers all three pages again.
    EXPECT_TRUE(Wia().Transfer(nullptr, true));
    EXPECT_EQ(pages, 3);
  }
}
