// IO objects: ownership of the acquisition objects, attachment to views,
// abort requests, owner windows, and the WIA and DCIM objects with no device
// service present.
#include <gtest/gtest.h>

#include "imaging/exception.h"
#include "platform/messages.h"
#include "testsupport.h"

namespace {

// Of() puts the object in the view's IOObject slot on the first call and returns that same object
// on later calls. Its owner and attached view are the view, and its image list is the view's own,
// so images acquired through it land in the view.
TEST(IOObjects, MultiImageObjectOfAViewIsCreatedOnceIntoItsSlot) {
  TQuorvexMView view;
  TQuorvexMIO& mio = TQuorvexMIO::Of(view);
  EXPECT_EQ(view.IOObject.get(), &mio);
  EXPECT_EQ(&TQuorvexMIO::Of(view), &mio);
  EXPECT_EQ(mio.Owner(), &view);
  EXPECT_EQ(mio.AttachedMView(), &view);
  EXPECT_EQ(&mio.MultiBitmap(), &view.MultiBitmap());
}

// Objects built without a view have no attachment and work on an image list or bitmap of their
// own. For the single-image object, OwnsBitmap reports this.
TEST(IOObjects, StandaloneObjectsWorkOnTheirOwnImages) {
  TQuorvexMIO mio;
  EXPECT_EQ(mio.AttachedMView(), nullptr);
  mio.MultiBitmap().AppendImage();
  EXPECT_EQ(mio.MultiBitmap().ImageCount(), 1);

  TQuorvexIO io;
  EXPECT_TRUE(io.OwnsBitmap());
  EXPECT_EQ(io.AttachedView(), nullptr);
  io.Bitmap().Allocate(4, 3, qx24RGB);
  EXPECT_EQ(io.Bitmap().Width(), 4);
}

// For a vector view, the single-image object does not own its bitmap: Bitmap() returns the view's
// image, so allocating or acquiring through the object changes the view's picture.
TEST(IOObjects, SingleImageObjectOfAVectorViewWritesIntoTheViewsImage) {
  TQuorvexVect vect;
  TQuorvexIO& io = TQuorvexIO::Of(vect);
  EXPECT_EQ(&TQuorvexIO::Of(vect), &io);
  EXPECT_EQ(io.AttachedView(), &vect);
  EXPECT_FALSE(io.OwnsBitmap());
  EXPECT_EQ(&io.Bitmap(), &vect.Bitmap());
}

// Of() checks the type of whatever already sits in the slot. A plain component, or a single-image
// object in a multi-image view's slot, raises EQXException instead of being replaced.
TEST(IOObjects, ViewSlotHoldingAnotherKindOfObjectIsAnError) {
  TQuorvexView view;
  view.IOObject = std::make_unique<qx::TQXComponent>(&view);
  EXPECT_THROW(TQuorvexIO::Of(view), EQXException);
  TQuorvexMView mview;
  mview.IOObject = std::make_unique<TQuorvexIO>(&mview);
  EXPECT_THROW(TQuorvexMIO::Of(mview), EQXException);
}

// The IO object owns the acquisition parameters, TWAIN and DCIM objects, and the parameters are
// linked to the other two from the start. The WIA object is made only when needed, and
// WIAParamsIfCreated looks at it without creating it.
TEST(IOObjects, OwnTheirAcquisitionObjectsAndCreateWiaOnFirstUse) {
  TQuorvexMIO mio;
  TQXAcquireParams& ap = mio.AcquireParams();
  EXPECT_EQ(ap.Owner(), &mio);
  EXPECT_EQ(mio.TwainParams().Owner(), &mio);
  EXPECT_EQ(mio.DCIMParams().Owner(), &mio);
  EXPECT_EQ(ap.AttachedTwainParams(), &mio.TwainParams());
  EXPECT_EQ(ap.AttachedDCIMParams(), &mio.DCIMParams());

  EXPECT_EQ(mio.WIAParamsIfCreated(), nullptr);
  TQXStringList list;
  ap.FillListWithSources(list, {qxaTwain, qxaDCIM}, false);
  EXPECT_EQ(mio.WIAParamsIfCreated(), nullptr);  // WIA not asked for
  // An empty API set means every API, so this listing needs WIA and creates its object.
  ap.FillListWithSources(list, {}, false);
  ASSERT_NE(mio.WIAParamsIfCreated(), nullptr);
  EXPECT_EQ(&mio.WIAParams(), mio.WIAParamsIfCreated());
  EXPECT_EQ(mio.WIAParams().Owner(), &mio);
}

// SetAcquireSource goes through the acquisition parameters. The name lookup matches "two" to the
// source "Two" at index 1. Choosing qxaNone fails and leaves the empty source record.
TEST(IOObjects, SelectionGoesThroughTheAcquisitionParameters) {
  TQuorvexIO io;
  InstallTwainSources(io.TwainParams(), {"One Scanner", "Two"});
  EXPECT_TRUE(io.SetAcquireSource(qxaTwain, qx::Variant("two")));
  EXPECT_EQ(RawDeviceStr(io.SelectedAcquireSource()), "Two||1||TWN||---");
  EXPECT_FALSE(io.SetAcquireSource(qxaNone, qx::Variant::Int32(0)));
  EXPECT_EQ(io.SelectedAcquireSource(), TQXAcquireSource{});
}

// SetAborting copies the flag into the acquisition parameters and the DCIM object, so a stop
// request made on the IO object is seen by both.
TEST(IOObjects, AbortingSetsAllThreeFlags) {
  TQuorvexMIO mio;
  mio.SetAborting(true);
  EXPECT_TRUE(mio.Aborting());
  EXPECT_TRUE(mio.AcquireParams().Aborting());
  EXPECT_TRUE(mio.DCIMParams().Aborting());
  mio.SetAborting(false);
  EXPECT_FALSE(mio.Aborting());
  EXPECT_FALSE(mio.AcquireParams().Aborting());
  EXPECT_FALSE(mio.DCIMParams().Aborting());
}

// Getting the WIA object wires its progress callback to the IO object's OnProgress, with the IO
// object as sender. The callback's result tells WIA whether to go on: false once aborting, though
// the percentage is still passed on.
TEST(IOObjects, WiaProgressReportsAndStopsOnAbort) {
  TQuorvexIO io;
  void* sender = nullptr;
  int last = -1;
  io.OnProgress = [&](void* s, int per) {
    sender = s;
    last = per;
  };
  TQXWia& wia = io.WIAParams();
  ASSERT_TRUE(wia.OnProgress);
  EXPECT_TRUE(wia.OnProgress(40));
  EXPECT_EQ(last, 40);
  EXPECT_EQ(sender, static_cast<void*>(&io));
  io.SetAborting(true);
  EXPECT_FALSE(wia.OnProgress(50));
  EXPECT_EQ(last, 50);
}

// Writing an API object's selected source makes that API the selected one, even when the value
// does not change or names no source.
TEST(IOObjects, ApiObjectsKeepTheSelectedApiCurrent) {
  TQuorvexMIO mio;
  TQXAcquireParams& ap = mio.AcquireParams();
  ap.SetSelectedSourceApi(qxaNone);
  mio.TwainParams().SetSelectedSource(0);  // same value: the API still switches
  EXPECT_EQ(ap.SelectedSourceApi(), qxaTwain);
  mio.DCIMParams().SetSelectedSource(3);  // no such source: only the API switches
  EXPECT_EQ(ap.SelectedSourceApi(), qxaDCIM);
  EXPECT_EQ(mio.DCIMParams().SelectedSource(), -1);
}

// With nothing to dispatch to, Acquire returns false, no image is added, and a pending abort is
// cleared on the way out, for both kinds of object.
TEST(IOObjects, AcquireWithoutDispatchReportsFailureAndClearsAbort) {
  TQuorvexMView view;
  TQuorvexMIO& mio = TQuorvexMIO::Of(view);
  mio.SetAborting(true);
  EXPECT_FALSE(mio.Acquire(true));
  EXPECT_FALSE(mio.Aborting());
  EXPECT_EQ(view.ImageCount(), 0);
  TQuorvexIO io;
  io.SetAborting(true);
  EXPECT_FALSE(io.Acquire(false));
  EXPECT_FALSE(io.Aborting());
}

// ---- Owner windows ----------------------------------------------------------

TEST(OwnerWindow, IsTheExistingHandleOfTheNearestWindowedControl) {
  // A standalone object has no owner chain, so it yields no owner window handle.
  TQuorvexMIO standalone;
  EXPECT_EQ(standalone.AcquireParams().OwnerWindowHandle(), nullptr);

  qx::TQXWinControl form;
  TQuorvexMView view(&form);
  TQuorvexMIO& mio = TQuorvexMIO::Of(view);
  const qx::HWND formWnd = form.Handle();
  ASSERT_NE(formWnd, nullptr);
  // The view is the nearest windowed control; it has no window yet, and the
  // lookup neither creates one nor looks further up.
  EXPECT_EQ(mio.AcquireParams().OwnerWindowHandle(), nullptr);
  EXPECT_FALSE(view.HandleAllocated());

  // Once the view's handle exists, the lookup returns it.
  const qx::HWND viewWnd = view.Handle();
  EXPECT_EQ(mio.AcquireParams().OwnerWindowHandle(), viewWnd);

  // Plain components in between are skipped.
  qx::TQXComponent holder(&form);
  // The IO object's owner is a component without a window, so the lookup goes on to the form,
  // whose handle already exists.
  TQuorvexIO io(&holder);
  EXPECT_EQ(io.AcquireParams().OwnerWindowHandle(), formWnd);
  // The free function takes null and returns null.
  EXPECT_EQ(OwnerWindowHandle(nullptr), nullptr);
}

// ---- WIA and DCIM with no device service ------------------------------------

TEST(WiaWithoutService, ReportsNoDeviceAndConnectsToNothing) {
  // With no WIA service, every device query is empty. Index lookups, negative ones included,
  // return null. Connecting fails by index, by name and by dialog. Refresh leaves the list empty.
  // Creating the WIA object leaves TWAIN as the selected API.
  TQuorvexMIO mio;
  TQXWia& wia = mio.WIAParams();
  EXPECT_FALSE(wia.ServiceAvailable());
  EXPECT_EQ(wia.DevicesInfoCount(), 0);
  EXPECT_EQ(wia.DevicesInfo(0), nullptr);
  EXPECT_EQ(wia.DevicesInfo(-1), nullptr);
  EXPECT_EQ(wia.Device(), nullptr);
  EXPECT_FALSE(wia.ConnectTo(0));
  EXPECT_FALSE(wia.ConnectTo(std::string("Scanner")));
  EXPECT_FALSE(wia.ConnectTo(std::string()));
  EXPECT_FALSE(wia.ConnectToUsingDialog());
  EXPECT_EQ(wia.ConnectedDeviceIndex(), 0);
  EXPECT_EQ(wia.SourceNameToIndex("Scanner"), -1);
  wia.Refresh();
  EXPECT_EQ(wia.DevicesInfoCount(), 0);
  EXPECT_EQ(mio.AcquireParams().SelectedSourceApi(), qxaTwain);
  // Initial property values.
  EXPECT_TRUE(wia.TakePicture());
  EXPECT_FALSE(wia.DeleteTakenPicture());
  EXPECT_EQ(wia.TransferFormat(), qxtfDefault);
  EXPECT_EQ(wia.LastEvent(), qxeNone);
  EXPECT_EQ(wia.SaveTransferBufferAs(), "");
  EXPECT_EQ(wia.ProcessingBitmap, nullptr);
}

// With no portable-device service there are no sources. The selected index is -1, and Sources(0)
// gives an empty record. No name form matches, whether a drive letter or a DCIM path. Refresh
// reports failure, and the record for DCIM index 0 is the empty one.
TEST(DcimWithoutService, ReportsNoSource) {
  TQuorvexIO io;
  TQXDcimAcquire& dcim = io.DCIMParams();
  EXPECT_EQ(dcim.SourceCount(), 0);
  EXPECT_EQ(dcim.SelectedSource(), -1);
  const TQXPortableDevicesSource none = dcim.Sources(0);
  EXPECT_EQ(none.Name, "");
  EXPECT_FALSE(none.IsDrive);
  for (const char* name : {"", "Camera", "E", "E:", "E:\\DCIM"}) EXPECT_EQ(dcim.SourceNameToIndex(name), -1) << name;
  EXPECT_FALSE(dcim.Refresh());
  EXPECT_EQ(dcim.AcquireFormats(), "");
  EXPECT_FALSE(dcim.Aborting());
  EXPECT_EQ(io.AcquireParams().DcimSourceRecord(0), TQXAcquireSource{});
}

}  // namespace
