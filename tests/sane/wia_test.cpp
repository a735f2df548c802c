// SANE devices as WIA scanners of our WIA service (loaded from disk through
// the class registry), acquired through the unified layer and, where it
// cannot reach, through the WIA interfaces: the device list, the legal
// values from the device's options, the backend's own pixels at the size
// its parameters report, three-pass and hand-scanner pages, feeder batches,
// read faults as WIA errors, cancelling and busy devices.
#include <gtest/gtest.h>

#include "tests/sane/sanebackend.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "acquire/acquireparams.h"
#include "acquire/stringlist.h"
#include "devices/sane/device.h"
#include "devices/sane/runtime.h"
#include "devices/sim/wiadevices.h"
#include "imaging/dib.h"
#include "imaging/multibitmap.h"
#include "platform/ui.h"
#include "tests/wia/wiatestsupport.h"

namespace {

using qx::sane::PixelKind;

constexpr const char* kScanner = "Noname frontend-tester";
constexpr const char* kSecond = "Noname frontend-tester #2";

// The property of one of the device's own options.
uint32_t OptionProperty(const char* name) {
  qx::sane::DeviceInfo info;
  EXPECT_TRUE(qx::sane::FindDevice(kScanner, info));
  std::unique_ptr<qx::sane::Device> dev;
  EXPECT_EQ(qx::sane::Device::Open(info, dev), SANE_STATUS_GOOD);
  const qx::sane::Option* o = dev ? dev->Find(name) : nullptr;
  EXPECT_NE(o, nullptr) << name;
  return o ? WIA_PRIVATE_ITEMPROP + static_cast<uint32_t>(o->index) : 0;
}

using sanetest::Direct;

::testing::AssertionResult SamePicture(const TQXBitmap& a, const TQXBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height())
    return ::testing::AssertionFailure() << a.Width() << "x" << a.Height() << " vs " << b.Width() << "x" << b.Height();
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.GetPixel(x, y) != b.GetPixel(x, y))
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << ": " << std::hex << a.GetPixel(x, y)
                                             << " vs " << b.GetPixel(x, y);
  return ::testing::AssertionSuccess();
}

// A data callback that keeps count and answers S_FALSE from a chosen band.
class CountingCallback final : public qx::ComObject<IWiaDataCallback> {
 public:
  qx::HRESULT QueryInterface(const qx::IID& iid, void** out) override {
    return QueryFor(iid, IID_IWiaDataCallback, out);
  }
  qx::HRESULT BandedDataCallback(int32_t msg, int32_t, int32_t, int32_t, int32_t length, int32_t, int32_t,
                                 uint8_t* buffer) override {
    if (msg == IT_MSG_DATA) {
      ++bands;
      bytes += length;
      if (length > 0) data.insert(data.end(), buffer, buffer + length);
      if (cancelAtBand > 0 && bands >= cancelAtBand) return qx::S_FALSE;
    }
    if (msg == IT_MSG_NEW_PAGE) ++newPages;
    if (msg == IT_MSG_TERMINATION) ++terminations;
    return qx::S_OK;
  }
  int bands = 0, newPages = 0, terminations = 0, cancelAtBand = 0;
  int64_t bytes = 0;
  std::vector<uint8_t> data;  // every band, joined
};

}  // namespace

class SaneWia : public WiaTest {
 protected:
  void TearDown() override {
    WiaTest::TearDown();
    EXPECT_EQ(qx::sane::SessionUsers(), 0) << "a SANE device stayed open";
  }

  // Connects the scanner through the unified layer, without the dialog, at
  // this resolution and picture type, with an area in pixels.
  void Use(TQXAcquireParams& ap, const char* name, int dpi, TQXAcquirePixelType type, int x, int y, int w, int h) {
    ASSERT_TRUE(ap.SetSource(qxaWIA, qx::Variant(name))) << name;
    ap.SetVisibleDialog(false);
    ap.SetXResolution(dpi);
    ap.SetYResolution(dpi);
    ap.SetPixelType(type);
    TQXWia* wia = ap.AttachedWIAParams();
    ASSERT_TRUE(wia->SetItemProperty(WIA_IPS_XPOS, x));
    ASSERT_TRUE(wia->SetItemProperty(WIA_IPS_YPOS, y));
    ASSERT_TRUE(wia->SetItemProperty(WIA_IPS_XEXTENT, w));
    ASSERT_TRUE(wia->SetItemProperty(WIA_IPS_YEXTENT, h));
  }
  static void SetOption(TQXWia& wia, const char* name, const std::string& value) {
    ASSERT_TRUE(wia.SetItemPropertyVariant(OptionProperty(name), qx::Variant(value))) << name << "=" << value;
  }
  static void SetOption(TQXWia& wia, const char* name, int value) {
    ASSERT_TRUE(wia.SetItemProperty(OptionProperty(name), value)) << name << "=" << value;
  }

  // One banded transfer of the connected scanner's item, as the service
  // answers it.
  static qx::HRESULT RawTransfer(TQXWia& wia, CountingCallback& cb) {
    TQXWiaItem* item = wia.FirstImageItem();
    if (!item) return qx::E_FAIL;
    qx::ComPtr<IWiaDataTransfer> xfer;
    if (qx::FAILED(item->This->QueryInterface(IID_IWiaDataTransfer,
                                              reinterpret_cast<void**>(xfer.ReleaseAndGetAddressOf()))))
      return qx::E_FAIL;
    WIA_DATA_TRANSFER_INFO info{};
    info.ulSize = sizeof info;
    return xfer->idtGetBandedData(&info, &cb);
  }
};

TEST_F(SaneWia, ScannersAreListedAmongTheVirtualDevicesWithStableIds) {
  TQXStrings list;
  Mio().AcquireParams().FillListWithSources(list, {qxaWIA}, false);
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
  const auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has(std::string(qx::sim::kVirtualWiaFlatbedName) + "||0||WIA||SCN")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(std::string(kScanner) + "||3||WIA||SCN")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(std::string(kSecond) + "||4||WIA||SCN")) << ::testing::PrintToString(lines);

  TQXWia& wia = Wia();
  const TQXWiaDeviceInfo* first = wia.DevicesInfo(wia.SourceNameToIndex(kScanner));
  const TQXWiaDeviceInfo* second = wia.DevicesInfo(wia.SourceNameToIndex(kSecond));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->ID, "SANE\\test:0");
  EXPECT_EQ(second->ID, "SANE\\test:1");
  EXPECT_EQ(first->DeviceType, qxwScanner);
}

// Only 8 bits per channel (and lineart at 1) are offered, whatever else the
// device scans at; the resolution is the device's range.
TEST_F(SaneWia, LegalValuesComeFromTheDeviceAtEightBitsPerChannel) {
  TQXWia& wia = Wia();
  ASSERT_TRUE(wia.ConnectTo(kScanner));
  const auto listOf = [&](uint32_t id) {
    TQXWiaAttrib attrib;
    std::unique_ptr<TQXWiaValues> values;
    wia.GetItemPropertyAttrib(id, nullptr, attrib, values);
    std::vector<int64_t> out;
    for (const qx::Variant& v : values->fValues) out.push_back(v.AsInt64());
    return out;
  };
  EXPECT_EQ(listOf(WIA_IPA_DEPTH), (std::vector<int64_t>{1, 8, 24}));
  EXPECT_EQ(listOf(WIA_IPA_BITS_PER_CHANNEL), (std::vector<int64_t>{1, 8}));
  EXPECT_EQ(listOf(WIA_IPA_DATATYPE), (std::vector<int64_t>{WIA_DATA_THRESHOLD, WIA_DATA_GRAYSCALE, WIA_DATA_COLOR}));
  EXPECT_FALSE(wia.SetItemProperty(WIA_IPA_DEPTH, 48));
  EXPECT_FALSE(wia.SetItemProperty(WIA_IPA_BITS_PER_CHANNEL, 16));

  TQXWiaAttrib attrib;
  std::unique_ptr<TQXWiaValues> res;
  wia.GetItemPropertyAttrib(WIA_IPS_XRES, nullptr, attrib, res);
  EXPECT_EQ(res->min.AsInt64(), 1);
  EXPECT_EQ(res->max.AsInt64(), 1200);
  // A real resolution, not the backend's fixed-point default read as dpi.
  EXPECT_GE(wia.GetItemProperty(WIA_IPS_XRES).AsInt64(), 1);
  // The test backend has neither brightness, contrast nor threshold.
  EXPECT_TRUE(wia.GetItemProperty(WIA_IPS_BRIGHTNESS).IsEmpty());
  EXPECT_TRUE(wia.GetItemProperty(WIA_IPS_THRESHOLD).IsEmpty());
  // A bed of 300 mm by 300 mm, a feeder, no duplex.
  EXPECT_EQ(wia.GetDeviceProperty(WIA_DPS_HORIZONTAL_BED_SIZE).AsInt64(), 11811);
  EXPECT_EQ(wia.GetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES).AsInt64(), FLAT | FEED);
  EXPECT_FALSE(wia.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER | DUPLEX));
}

struct PictureCase {
  const char* label;
  TQXAcquirePixelType type;
  PixelKind kind;
  int samples, bits;
};

class SaneWiaPictures : public SaneWia, public ::testing::WithParamInterface<PictureCase> {};

// The page is the backend's own picture, pixel for pixel, at the size its
// parameters report for that area and resolution.
TEST_P(SaneWiaPictures, PagesCarryTheBackendsPicture) {
  const PictureCase& c = GetParam();
  TQuorvexIO io;
  // Half an inch from the left, a quarter from the top; 2 by 1 inches.
  Use(io.AcquireParams(), kScanner, 75, c.type, 37, 19, 150, 75);
  SetOption(io.WIAParams(), "test-picture", "Color pattern");
  ASSERT_TRUE(io.Acquire());
  const double mm = 25.4 / 75;
  const int depth = c.kind == PixelKind::Lineart ? 1 : 8;
  const Direct d = sanetest::ScanDirectly(kScanner, c.kind, depth, 75, 37 * mm, 19 * mm, 187 * mm, 94 * mm,
                                          {{"test-picture", "Color pattern"}});
  EXPECT_EQ(d.params.pixels_per_line, 150);
  EXPECT_EQ(d.params.lines, 75);
  EXPECT_EQ(io.Params().Width, 150);
  EXPECT_EQ(io.Params().Height, 75);
  EXPECT_EQ(io.Params().DpiX, 75);
  EXPECT_EQ(io.Params().SamplesPerPixel, c.samples);
  EXPECT_EQ(io.Params().BitsPerSample, c.bits);
  EXPECT_TRUE(SamePicture(io.Bitmap(), d.page.image));
}

INSTANTIATE_TEST_SUITE_P(Pictures, SaneWiaPictures,
                         ::testing::Values(PictureCase{"colour", qxapFullColor, PixelKind::Colour, 3, 8},
                                           PictureCase{"grey", qxap8BitGrayScale, PixelKind::Grey, 1, 8},
                                           PictureCase{"lineart", qxapMonochrome, PixelKind::Lineart, 1, 1}),
                         [](const auto& info) { return std::string(info.param.label); });

// The unified layer asks for memory bitmaps; a BMP file is asked for
// through the item's format.
TEST_F(SaneWia, BmpFilesCarryTheSamePicture) {
  TQXWia& wia = Wia();
  Use(Mio().AcquireParams(), kScanner, 50, qxapFullColor, 0, 0, 100, 40);
  SetOption(wia, "test-picture", "Color pattern");
  ASSERT_TRUE(wia.SetItemPropertyVariant(WIA_IPA_FORMAT, qx::Variant(qx::GuidToString(WiaImgFmt_BMP))));
  auto cb = qx::ComPtr<CountingCallback>::Attach(new CountingCallback);
  ASSERT_EQ(RawTransfer(wia, *cb.Get()), qx::S_OK);
  TQXBitmap bmp;
  ASSERT_TRUE(QXImportBMPFile(cb->data.data(), cb->data.size(), bmp, nullptr));
  const double mm = 25.4 / 50;
  const Direct d =
      sanetest::ScanDirectly(kScanner, PixelKind::Colour, 8, 50, 0, 0, 100 * mm, 40 * mm,
                             {{"test-picture", "Color pattern"}});
  EXPECT_EQ(bmp.Width(), 100);
  EXPECT_TRUE(SamePicture(bmp, d.page.image));
}

TEST_F(SaneWia, ThreePassFramesArriveAsOneColourPicture) {
  TQuorvexIO io;
  Use(io.AcquireParams(), kScanner, 50, qxapFullColor, 0, 0, 100, 100);
  SetOption(io.WIAParams(), "test-picture", "Color pattern");
  SetOption(io.WIAParams(), "three-pass", 1);
  SetOption(io.WIAParams(), "three-pass-order", "BRG");
  ASSERT_TRUE(io.Acquire());
  const double mm = 25.4 / 50;
  const Direct d =
      sanetest::ScanDirectly(kScanner, PixelKind::Colour, 8, 50, 0, 0, 100 * mm, 100 * mm,
                             {{"test-picture", "Color pattern"}});
  EXPECT_EQ(d.params.format, SANE_FRAME_RGB);
  EXPECT_TRUE(SamePicture(io.Bitmap(), d.page.image));
}

TEST_F(SaneWia, HandScannerPagesArriveWithTheLengthRead) {
  TQuorvexIO io;
  Use(io.AcquireParams(), kScanner, 50, qxap8BitGrayScale, 0, 0, 100, 100);
  SetOption(io.WIAParams(), "hand-scanner", 1);
  SetOption(io.WIAParams(), "test-picture", "Solid white");
  ASSERT_TRUE(io.Acquire());
  const Direct d = sanetest::ScanDirectly(kScanner, PixelKind::Grey, 8, 50, 0, 0, 300, 300, {{"hand-scanner", "yes"}});
  EXPECT_EQ(d.params.lines, -1);
  EXPECT_EQ(io.Bitmap().Width(), d.page.image.Width());
  EXPECT_EQ(io.Bitmap().Height(), d.page.image.Height());
  EXPECT_EQ(io.Bitmap().GetPixel(0, io.Bitmap().Height() - 1), 0xFFFFFFu);
}

TEST_F(SaneWia, FeederBatchRunsUntilTheBackendHasNoDocuments) {
  QX_SKIP_WHEN_THE_BACKEND_CANCEL_IS_UNSAFE();
  TQuorvexMIO& mio = Mio();
  Use(mio.AcquireParams(), kScanner, 25, qxap8BitGrayScale, 0, 0, 25, 25);
  mio.AcquireParams().SetFeederEnabled(true);
  std::vector<int> progress;
  mio.OnProgress = [&](void*, int p) { progress.push_back(p); };
  ASSERT_TRUE(mio.Acquire());
  // The test backend's feeder holds ten sheets.
  EXPECT_EQ(mio.MultiBitmap().ImageCount(), 10);
  EXPECT_GT(progress.size(), 20u);
  EXPECT_EQ(progress.back(), 100);
}

// The page limit of the document handling, which the unified layer leaves
// at "every page", through the WIA object itself.
TEST_F(SaneWia, FeederBatchStopsAtThePageLimit) {
  QX_SKIP_WHEN_THE_BACKEND_CANCEL_IS_UNSAFE();
  TQXWia& wia = Wia();
  Use(Mio().AcquireParams(), kScanner, 25, qxap8BitGrayScale, 0, 0, 25, 25);
  ASSERT_TRUE(wia.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER));
  ASSERT_TRUE(wia.SetDeviceProperty(WIA_DPS_PAGES, 3));
  int pages = 0;
  TQXBitmap scratch;
  wia.ProcessingBitmap = &scratch;
  wia.OnGetPage = [&](TQXBitmap*, TIOParams*&, int, int) { ++pages; };
  EXPECT_TRUE(wia.Transfer(nullptr, true));
  EXPECT_EQ(pages, 3);
  // Without the multi-page medium a transfer carries one page.
  pages = 0;
  EXPECT_TRUE(wia.Transfer(nullptr, false));
  EXPECT_EQ(pages, 1);
  wia.ProcessingBitmap = nullptr;
}

// Every status the backend can be told to answer sane_read with ends the
// transfer with its WIA error, and the device is fit for the next scan.
TEST_F(SaneWia, ReadFaultsEndTheTransferWithTheirWiaError) {
  QX_SKIP_WHEN_THE_BACKEND_CANCEL_IS_UNSAFE();
  struct Case {
    const char* value;
    qx::HRESULT hr;
  };
  const Case cases[] = {
      {"SANE_STATUS_UNSUPPORTED", WIA_ERROR_INVALID_COMMAND}, {"SANE_STATUS_CANCELLED", qx::S_FALSE},
      {"SANE_STATUS_DEVICE_BUSY", WIA_ERROR_BUSY},            {"SANE_STATUS_INVAL", qx::E_INVALIDARG},
      {"SANE_STATUS_EOF", WIA_ERROR_GENERAL_ERROR},           {"SANE_STATUS_JAMMED", WIA_ERROR_PAPER_JAM},
      {"SANE_STATUS_NO_DOCS", WIA_ERROR_PAPER_EMPTY},         {"SANE_STATUS_COVER_OPEN", WIA_ERROR_COVER_OPEN},
      {"SANE_STATUS_IO_ERROR", WIA_ERROR_DEVICE_COMMUNICATION}, {"SANE_STATUS_NO_MEM", qx::E_OUTOFMEMORY},
      {"SANE_STATUS_ACCESS_DENIED", qx::E_ACCESSDENIED},
  };
  TQXWia& wia = Wia();
  Use(Mio().AcquireParams(), kScanner, 25, qxap8BitGrayScale, 0, 0, 25, 25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    SetOption(wia, "read-return-value", c.value);
    auto cb = qx::ComPtr<CountingCallback>::Attach(new CountingCallback);
    EXPECT_EQ(RawTransfer(wia, *cb.Get()), c.hr);
    EXPECT_EQ(cb->bands, 0);
    EXPECT_EQ(cb->terminations, 0);
  }
  SetOption(wia, "read-return-value", "Default");
  auto cb = qx::ComPtr<CountingCallback>::Attach(new CountingCallback);
  EXPECT_EQ(RawTransfer(wia, *cb.Get()), qx::S_OK);
  EXPECT_EQ(cb->terminations, 1);
  // Through the unified layer a fault is a failed acquisition.
  SetOption(wia, "read-return-value", "SANE_STATUS_JAMMED");
  EXPECT_FALSE(Mio().Acquire());
  EXPECT_EQ(Mio().MultiBitmap().ImageCount(), 0);
}

TEST_F(SaneWia, CancelInTheMiddleOfAPageStopsTheScan) {
  QX_SKIP_WHEN_THE_BACKEND_CANCEL_IS_UNSAFE();
  TQXWia& wia = Wia();
  // A US Letter colour page at 100 dpi: 2.5 MB in bands of 64 KB.
  Use(Mio().AcquireParams(), kScanner, 100, qxapFullColor, 0, 0, 850, 1100);
  ASSERT_TRUE(wia.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER));
  ASSERT_TRUE(wia.SetItemProperty(WIA_IPA_TYMED, TYMED_MULTIPAGE_CALLBACK));
  ASSERT_TRUE(wia.SetDeviceProperty(WIA_DPS_PAGES, 0));
  auto cb = qx::ComPtr<CountingCallback>::Attach(new CountingCallback);
  cb->cancelAtBand = 2;
  EXPECT_EQ(RawTransfer(wia, *cb.Get()), qx::S_FALSE);
  EXPECT_EQ(cb->bands, 2);
  EXPECT_EQ(cb->newPages, 0);
  EXPECT_EQ(cb->terminations, 0);

  // The unified layer's abort from its progress event takes the same way.
  TQuorvexMIO& mio = Mio();
  mio.AcquireParams().SetFeederEnabled(true);
  int reports = 0;
  mio.OnProgress = [&](void*, int) {
    if (++reports == 3) mio.SetAborting(true);
  };
  EXPECT_FALSE(mio.Acquire());
  EXPECT_EQ(mio.MultiBitmap().ImageCount(), 0);
  // The device was left free: it scans at once.
  TQuorvexIO io;
  Use(io.AcquireParams(), kScanner, 25, qxap8BitGrayScale, 0, 0, 25, 25);
  EXPECT_TRUE(io.Acquire());
  EXPECT_EQ(io.Bitmap().Width(), 25);
}

TEST_F(SaneWia, ADeviceHeldByAnotherFaceIsBusy) {
  qx::sane::DeviceInfo first, second;
  ASSERT_TRUE(qx::sane::FindDevice(kScanner, first));
  ASSERT_TRUE(qx::sane::FindDevice(kSecond, second));
  TQXAcquireParams& ap = Mio().AcquireParams();
  Use(ap, kScanner, 25, qxap8BitGrayScale, 0, 0, 25, 25);
  std::unique_ptr<qx::sane::Device> held, heldSecond;
  ASSERT_EQ(qx::sane::Device::Open(first, held), SANE_STATUS_GOOD);
  // Connected before: the transfer is refused.
  auto cb = qx::ComPtr<CountingCallback>::Attach(new CountingCallback);
  EXPECT_EQ(RawTransfer(Wia(), *cb.Get()), WIA_ERROR_BUSY);
  EXPECT_FALSE(Mio().Acquire());
  // Held before the first connection: the device cannot be created.
  ASSERT_EQ(qx::sane::Device::Open(second, heldSecond), SANE_STATUS_GOOD);
  qx::ComPtr<IWiaDevMgr> mgr;
  ASSERT_EQ(qx::CoCreateInstance(CLSID_WiaDevMgr, nullptr, 0, IID_IWiaDevMgr,
                                 reinterpret_cast<void**>(mgr.ReleaseAndGetAddressOf())),
            qx::S_OK);
  qx::ComPtr<IWiaItem> root;
  EXPECT_EQ(mgr->CreateDevice("SANE\\test:1", root.ReleaseAndGetAddressOf()), WIA_ERROR_BUSY);
  EXPECT_FALSE(root);
  // The unified layer does not connect it.
  EXPECT_FALSE(ap.SetSource(qxaWIA, qx::Variant(kSecond)));
  held.reset();
  heldSecond.reset();
  EXPECT_TRUE(Mio().Acquire());
  EXPECT_EQ(mgr->CreateDevice("SANE\\test:1", root.ReleaseAndGetAddressOf()), qx::S_OK);
}

// The service's acquisition dialog offers what the device offers and its
// choices reach the scan.
TEST_F(SaneWia, TheAcquisitionDialogChoosesPaperSourceAndPictureType) {
  QX_SKIP_WHEN_THE_BACKEND_CANCEL_IS_UNSAFE();
  qx::HeadlessBackend().Clear();
  TQuorvexMIO& mio = Mio();
  Use(mio.AcquireParams(), kScanner, 25, qxapFullColor, 0, 0, 25, 25);
  mio.AcquireParams().SetVisibleDialog(true);
  const auto group = [](qx::PictureChoiceForm& f, const char* name) {
    for (auto& g : f.Groups)
      if (g.Name == name) return &g;
    return static_cast<qx::PictureChoiceForm::OptionGroup*>(nullptr);
  };
  qx::HeadlessBackend().PushModalScript([&](qx::FormModel& fm) {
    auto* f = dynamic_cast<qx::PictureChoiceForm*>(&fm);
    if (!f) return qx::mrCancel;
    auto* paper = group(*f, "grpPaperSource");
    auto* type = group(*f, "grpPictureType");
    if (!paper || !type) return qx::mrCancel;
    EXPECT_EQ(f->Caption, std::string("Scan using ") + kScanner);
    EXPECT_EQ(paper->Options, (std::vector<std::string>{"Flatbed", "Document feeder"}));
    EXPECT_EQ(type->Selected, 0);  // colour
    paper->Selected = 1;
    type->Selected = 1;  // grey
    return qx::mrOk;
  });
  ASSERT_TRUE(mio.Acquire());
  EXPECT_EQ(mio.MultiBitmap().ImageCount(), 10);
  EXPECT_EQ(mio.MultiBitmap().Params(0)->BitsPerSample * mio.MultiBitmap().Params(0)->SamplesPerPixel, 8);
  EXPECT_EQ(Wia().GetItemProperty(WIA_IPA_DATATYPE).AsInt64(), WIA_DATA_GRAYSCALE);
  qx::HeadlessBackend().Clear();
}
