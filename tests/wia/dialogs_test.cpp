// The WIA service's device selection and acquisition dialogs, answered by
// the headless UI backend's scripts, through TQXWia and through the
// service's own interfaces.
#include <functional>
#include <string>
#include <vector>

#include "acquire/acquireparams.h"
#include "platform/canvas.h"
#include "platform/ui.h"
#include "wiatestsupport.h"

using qx::sim::FaultAction;
using qx::sim::FaultRule;

namespace {

const std::string kService = qx::sim::kWiaServiceName;
const std::string kFlatbed = qx::sim::kVirtualWiaFlatbedName;
const std::string kFeeder = qx::sim::kVirtualWiaFeederName;
const std::string kCamera = qx::sim::kVirtualWiaCameraName;
constexpr int kFlatbedIndex = 0, kFeederIndex = 1, kCameraIndex = 2;

// Fixture that clears the headless UI backend both after the base setup and before the base
// teardown, so queued modal scripts and the recorded history never carry from one test into the
// next.
class WiaDialogTest : public WiaTest {
 protected:
  void SetUp() override {
    WiaTest::SetUp();
    qx::HeadlessBackend().Clear();
  }
  void TearDown() override {
    qx::HeadlessBackend().Clear();
    WiaTest::TearDown();
  }

  // Queues a script for the next modal form. The dynamic_cast checks that the form shown is of the
  // expected class. On a mismatch the test is marked failed and the form is closed with mrCancel,
  // so the code under test takes its cancel path and the script is never called on a form of the
  // wrong class.
  template <class Form>
  static void Answer(std::function<int(Form&)> script) {
    qx::HeadlessBackend().PushModalScript([script](qx::FormModel& f) {
      auto* form = dynamic_cast<Form*>(&f);
      if (!form) {
        ADD_FAILURE() << "unexpected form " << f.Kind();
        return qx::mrCancel;
      }
      return script(*form);
    });
  }

  // The kinds of the modal forms shown so far.
  static std::vector<std::string> ModalsShown() {
    std::vector<std::string> kinds;
    // rfind with position 0 is a prefix test, and substr(6) drops the six characters of "modal:"
    // to leave the form kind.
    for (const auto& s : qx::HeadlessBackend().History())
      if (s.what.rfind("modal:", 0) == 0) kinds.push_back(s.what.substr(6));
    return kinds;
  }

  // The tree below the root as "depth:name" lines, depth first.
  static std::vector<std::string> Tree(TQXWia& w) {
    std::vector<std::string> out;
    // The lambda is held in a std::function so that it can call itself. Children of the root are
    // written at depth 0 and their children at depth 1, each parent before its own subtree.
    std::function<void(TQXWiaItem*, int)> walk = [&](TQXWiaItem* n, int depth) {
      for (auto& c : n->Children) {
        out.push_back(std::to_string(depth) + ":" + NameOf(w, c.get()));
        walk(c.get(), depth + 1);
      }
    };
    // With no connected device the tree is empty.
    if (w.Device()) walk(w.Device(), 0);
    return out;
  }

  // Every rule made here returns E_FAIL when it fires. The key defaults to 0 and the action
  // defaults to Fail.
  static FaultRule Rule(const std::string& device, const std::string& op, uint32_t key = 0,
                        FaultAction action = FaultAction::Fail) {
    FaultRule r;
    r.device = device;
    r.operation = op;
    r.key = key;
    r.action = action;
    r.code = qx::E_FAIL;
    return r;
  }
};

// Presses the named button of an icon choice and returns the modal result.
int Press(qx::IconChoiceForm& f, const std::string& name) {
  for (const auto& b : f.Describe().Buttons)
    if (b.Name == name) return f.ButtonPressed(b.Id);
  ADD_FAILURE() << "no button " << name;
  return qx::mrNone;
}

// Returns -1 when no group has the name, and callers then cancel the dialog.
int GroupIndex(const qx::PictureChoiceForm& f, const std::string& name) {
  for (size_t i = 0; i < f.Groups.size(); ++i)
    if (f.Groups[i].Name == name) return static_cast<int>(i);
  return -1;
}

// Narrows the variant's 64-bit integer to the 32-bit type of the WIA constants it is compared
// with.
int32_t Int(const qx::Variant& v) { return static_cast<int32_t>(v.AsInt64()); }

}  // namespace

// ---- device selection ------------------------------------------------------------

TEST_F(WiaDialogTest, DeviceSelectionListsEveryKindAndConnectsToTheChosenDevice) {
  TQXWia& w = Wia();
  // Starts from TWAIN so that the final check proves a dialog connection switches the selected API
  // to WIA.
  Mio().AcquireParams().SetSelectedSourceApi(qxaTwain);
  std::vector<std::string> rows, painted;
  int drawnImages = 0;
  Answer<qx::IconChoiceForm>([&](qx::IconChoiceForm& f) {
    const auto d = f.Describe();
    rows = d.Rows;
    EXPECT_EQ(d.ItemIndex, 0);  // the first device is preselected
    // Each row shows the device's icon, its name and its kind.
    qx::RecordingCanvas canvas;
    const qx::Control list{qx::ControlKind::ListBox, true, &canvas};
    // Paints every row into the recording canvas with a 400-wide rectangle of the form's item
    // height. The canvas keeps every text and image operation in order, which is what the
    // expectations below check.
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) f.DrawRow(list, i, {0, 0, 400, d.ItemHeight}, 0);
    for (const auto& op : canvas.OpsOf(qx::RecordingCanvas::OpKind::Text)) painted.push_back(op.text);
    drawnImages = static_cast<int>(canvas.OpsOf(qx::RecordingCanvas::OpKind::Image).size());
    // Clicking the camera row before OK makes the connection go to index 2 instead of the
    // preselected index 0.
    f.RowClicked(kCameraIndex);
    return Press(f, "btnOK");
  });
  ASSERT_TRUE(w.ConnectToUsingDialog());
  EXPECT_EQ(rows, (std::vector<std::string>{kFlatbed, kFeeder, kCamera}));
  // Each row paints two texts, the name and then the kind, so three rows give six texts in row
  // order.
  EXPECT_EQ(painted, (std::vector<std::string>{kFlatbed, "Scanner", kFeeder, "Scanner", kCamera, "Digital camera"}));
  EXPECT_EQ(drawnImages, 3);
  EXPECT_EQ(ModalsShown(), std::vector<std::string>{"WiaSelectDevice"});
  ASSERT_NE(w.Device(), nullptr);
  EXPECT_EQ(w.ConnectedDeviceIndex(), kCameraIndex);
  EXPECT_EQ(w.GetDeviceProperty(WIA_DIP_DEV_NAME).AsString(), kCamera);
  EXPECT_EQ(Mio().AcquireParams().SelectedSourceApi(), qxaWIA);
  // The dialog was asked for every kind of device, also when only one exists.
  std::vector<qx::sim::JournalEntry> asked;
  // The service journal logs each call to the manager. Exactly one selection call must appear,
  // with NODEFAULT in its key and "0" in its detail.
  for (const auto& e : qx::sim::JournalOf(kService))
    if (e.operation == "IWiaDevMgr::SelectDeviceDlgID") asked.push_back(e);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].key, static_cast<uint32_t>(WIA_SELECT_DEVICE_NODEFAULT));
  EXPECT_EQ(asked[0].detail, "0");
}

TEST_F(WiaDialogTest, CancelledDeviceSelectionLeavesNoDeviceAndOkNeedsARow) {
  TQXWia& w = Wia();
  // Connects to the feeder first, so the test also shows that a cancelled selection drops an
  // existing connection.
  ASSERT_TRUE(w.ConnectTo(kFeederIndex));
  Mio().AcquireParams().SetSelectedSourceApi(qxaTwain);
  Answer<qx::IconChoiceForm>([&](qx::IconChoiceForm& f) {
    // Row -1 means no row is selected. Buttons[0] is taken as the OK button, which stays disabled
    // until a real row is clicked.
    f.RowClicked(-1);
    EXPECT_FALSE(f.Describe().Buttons[0].Enabled);
    EXPECT_EQ(Press(f, "btnOK"), qx::mrNone);  // the dialog stays open
    f.RowClicked(kFlatbedIndex);
    EXPECT_TRUE(f.Describe().Buttons[0].Enabled);
    return Press(f, "btnCancel");
  });
  EXPECT_FALSE(w.ConnectToUsingDialog());
  EXPECT_EQ(w.Device(), nullptr);
  // A cancelled selection leaves the selected source API as it was.
  EXPECT_EQ(Mio().AcquireParams().SelectedSourceApi(), qxaTwain);
}

TEST_F(WiaDialogTest, DeviceSelectionAsksOnlyWhenThereIsAChoiceOrNoDefaultIsWanted) {
  using qx::sim::MakeWiaCameraProfile;
  using qx::sim::MakeWiaFlatbedProfile;
  const auto flatbed = MakeWiaFlatbedProfile("Only Flatbed");
  const auto camera = MakeWiaCameraProfile("Only Camera");
  const struct {
    const char* what;
    std::vector<qx::sim::WiaDeviceProfile> devices;
    int32_t type;
    int32_t flags;
    qx::HRESULT hr;
    bool shown;
    std::string id;
  } cases[] = {
      {"one device", {flatbed}, StiDeviceTypeDefault, 0, qx::S_OK, false, flatbed.id},
      {"one device, no default", {flatbed}, StiDeviceTypeDefault, WIA_SELECT_DEVICE_NODEFAULT, qx::S_OK, true,
       flatbed.id},
      {"one camera among others", {flatbed, camera}, StiDeviceTypeDigitalCamera, 0, qx::S_OK, false, camera.id},
      {"two devices", {camera, flatbed}, StiDeviceTypeDefault, 0, qx::S_OK, true, camera.id},
      {"no device of the type", {flatbed, camera}, StiDeviceTypeStreamingVideo, 0, WIA_S_NO_DEVICE_AVAILABLE, false,
       ""},
      {"no device", {}, StiDeviceTypeDefault, WIA_SELECT_DEVICE_NODEFAULT, WIA_S_NO_DEVICE_AVAILABLE, false, ""},
  };
  for (const auto& c : cases) {
    qx::sim::InstallWiaDevices(c.devices);
    // Clearing the history for each case makes the count of modals shown apply to this call alone.
    qx::HeadlessBackend().Clear();
    qx::ComPtr<IWiaDevMgr> mgr;
    ASSERT_EQ(qx::CoCreateInstance(CLSID_WiaDevMgr, nullptr, qx::CLSCTX_LOCAL_SERVER, IID_IWiaDevMgr,
                                   reinterpret_cast<void**>(mgr.ReleaseAndGetAddressOf())),
              qx::S_OK);
    // id starts as null, so a call that returns no device compares as an empty string.
    qx::BSTR id = nullptr;
    EXPECT_EQ(mgr->SelectDeviceDlgID(nullptr, c.type, c.flags, &id), c.hr) << c.what;
    EXPECT_EQ(id ? std::string(id) : std::string(), c.id) << c.what;
    qx::SysFreeString(id);
    EXPECT_EQ(ModalsShown().size(), c.shown ? 1u : 0u) << c.what;
  }

  // The client always asks with no default, so one device is shown too; with
  // none it gets no dialog and no connection.
  qx::sim::InstallWiaDevices({flatbed});
  qx::HeadlessBackend().Clear();
  EXPECT_TRUE(Wia().ConnectToUsingDialog());
  EXPECT_EQ(ModalsShown(), std::vector<std::string>{"WiaSelectDevice"});
  EXPECT_EQ(Wia().GetDeviceProperty(WIA_DIP_DEV_NAME).AsString(), "Only Flatbed");
  qx::sim::InstallWiaDevices({});
  qx::HeadlessBackend().Clear();
  EXPECT_FALSE(Wia().ConnectToUsingDialog());
  EXPECT_EQ(Wia().Device(), nullptr);
  EXPECT_TRUE(ModalsShown().empty());
}

TEST_F(WiaDialogTest, DeviceSelectionFaultsGiveNoDevice) {
  // Covers a failed selection call, a thrown selection call, and a failed device enumeration. None
  // of them shows a dialog, and each must leave the object without a device.
  const FaultRule rules[] = {
      Rule(kService, "IWiaDevMgr::SelectDeviceDlgID"),
      Rule(kService, "IWiaDevMgr::SelectDeviceDlgID", 0, FaultAction::Throw),
      Rule(kService, "IEnumWIA_DEV_INFO::Next"),
  };
  for (const auto& r : rules) {
    TQXWia& w = Wia();
    // Connects before each fault so that the check for a null device shows the failed dialog
    // disconnects. The rule is removed at the end so the next case starts without it.
    ASSERT_TRUE(w.ConnectTo(kFlatbedIndex));
    qx::HeadlessBackend().Clear();
    const int id = AddRule(r);
    EXPECT_FALSE(w.ConnectToUsingDialog()) << r.operation;
    EXPECT_EQ(w.Device(), nullptr) << r.operation;
    EXPECT_TRUE(ModalsShown().empty()) << r.operation;
    qx::sim::RemoveFaultRule(id);
  }
}

TEST_F(WiaDialogTest, SelectingAWiaSourceAloneUsesTheDeviceSelectionDialog) {
  TQuorvexMIO& mio = Mio();
  Answer<qx::IconChoiceForm>([](qx::IconChoiceForm& f) {
    f.RowClicked(kFeederIndex);
    return Press(f, "btnOK");
  });
  // A source list holding only WIA goes straight to the WIA selection dialog. The chosen feeder
  // becomes the name of the selected source.
  ASSERT_TRUE(mio.SelectAcquireSource({qxaWIA}));
  EXPECT_EQ(ModalsShown(), std::vector<std::string>{"WiaSelectDevice"});
  EXPECT_EQ(mio.AcquireParams().SelectedSourceApi(), qxaWIA);
  EXPECT_EQ(mio.AcquireParams().SelectedSource().Name, kFeeder);

  // The second half cancels from TWAIN and expects the API kept and no device connected.
  mio.AcquireParams().SetSelectedSourceApi(qxaTwain);
  Answer<qx::IconChoiceForm>([](qx::IconChoiceForm& f) { return Press(f, "btnCancel"); });
  EXPECT_FALSE(mio.SelectAcquireSource({qxaWIA}));
  EXPECT_EQ(mio.AcquireParams().SelectedSourceApi(), qxaTwain);
  EXPECT_EQ(Wia().Device(), nullptr);
}

// ---- acquisition dialog ------------------------------------------------------------

TEST_F(WiaDialogTest, CommonDialogOfTheCameraTakesThePicturesChosen) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(kCameraIndex));
  std::vector<std::string> names;
  Answer<qx::PictureChoiceForm>([&](qx::PictureChoiceForm& f) {
    EXPECT_EQ(f.Kind(), "WiaAcquireDialog");
    EXPECT_TRUE(f.Groups.empty());  // a camera's pictures have no type to choose
    EXPECT_TRUE(f.PicturesVisible);
    for (const auto& p : f.Pictures) names.push_back(p.Name);
    // Returns early when there are not three pictures, so the indexing below cannot go out of
    // range. The names collected before the return still let the later check report the mismatch.
    if (f.Pictures.size() != 3) return qx::mrCancel;
    EXPECT_TRUE(f.Pictures[0].Chosen);
    EXPECT_FALSE(f.Pictures[1].Chosen);
    // The thumbnail is stored bottom-up: its first stored row (green 0) is
    // the bottom row of the picture; blue runs from left to right.
    const qx::CanvasImage& t = f.Pictures[1].Thumbnail;
    EXPECT_EQ(t.Width, 80);
    EXPECT_EQ(t.Height, 60);
    EXPECT_EQ(t.Pixel(0, 59), 0xFF500000u);
    EXPECT_EQ(t.Pixel(79, 0), 0xFF50FFFFu);
    // Picture 0 comes preselected, picture 1 stays unchosen, and picture 2 is added here.
    f.Pictures[2].Chosen = true;
    return qx::mrOk;
  });
  ASSERT_TRUE(w.ShowAcquireDialog(true));
  EXPECT_EQ(names, (std::vector<std::string>{"IMG_0001", "IMG_0002", "IMG_0003"}));
  // The tree holds exactly the chosen pictures, right below the root.
  EXPECT_EQ(Tree(w), (std::vector<std::string>{"0:IMG_0001", "0:IMG_0003"}));
  // Children[1] is IMG_0003, the picture chosen by the script.
  EXPECT_TRUE(w.Device()->Children[1]->ItemType.Contains(witImage));
  EXPECT_EQ(NameOf(w, w.FirstImageItem()), "IMG_0001");
  std::vector<uint32_t> flags;
  // Passing true to ShowAcquireDialog leads to one DeviceDlg call whose flags, logged as the key,
  // are WIA_DEVICE_DIALOG_USE_COMMON_UI.
  for (const auto& e : qx::sim::JournalOf(kCamera))
    if (e.operation == "IWiaItem::DeviceDlg") flags.push_back(e.key);
  EXPECT_EQ(flags, std::vector<uint32_t>{static_cast<uint32_t>(WIA_DEVICE_DIALOG_USE_COMMON_UI)});
}

TEST_F(WiaDialogTest, PictureTypeAndPaperSourceChosenAreWrittenToTheScanner) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(kFeederIndex));
  const struct {
    int type;            // index of the picture type chosen
    int preselected;     // what the dialog showed, from the item's settings
    int paper;           // index of the paper source chosen
    int32_t dataType, depth, intent, select;
  } cases[] = {
      {1, 0, 1, WIA_DATA_GRAYSCALE, 8, WIA_INTENT_IMAGE_TYPE_GRAYSCALE, FEEDER},
      {2, 1, 2, WIA_DATA_THRESHOLD, 1, WIA_INTENT_IMAGE_TYPE_TEXT, FEEDER | DUPLEX},
      {3, 2, 0, WIA_DATA_THRESHOLD, 1, WIA_INTENT_IMAGE_TYPE_TEXT, FLATBED},  // custom keeps the settings
      {0, 2, 1, WIA_DATA_COLOR, 24, WIA_INTENT_IMAGE_TYPE_COLOR, FEEDER},
  };
  // The paper source shown is the one written by the previous case, and it starts at the flatbed.
  int expectedPaper = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Answer<qx::PictureChoiceForm>([&](qx::PictureChoiceForm& f) {
      const int paper = GroupIndex(f, "grpPaperSource"), type = GroupIndex(f, "grpPictureType");
      // A missing group cancels the dialog, and the ASSERT on the dialog's result then stops the
      // case.
      if (paper < 0 || type < 0) return qx::mrCancel;
      EXPECT_EQ(f.Groups[paper].Options, (std::vector<std::string>{"Flatbed", "Document feeder",
                                                                    "Document feeder, both sides"}));
      EXPECT_EQ(f.Groups[paper].Selected, expectedPaper);
      EXPECT_EQ(f.Groups[type].Options, (std::vector<std::string>{"Color picture", "Grayscale picture",
                                                                   "Black and white picture or text",
                                                                   "Custom settings"}));
      EXPECT_EQ(f.Groups[type].Selected, c.preselected);
      EXPECT_FALSE(f.PicturesVisible);  // the device's own dialog: settings only
      f.Groups[paper].Selected = c.paper;
      f.Groups[type].Selected = c.type;
      return qx::mrOk;
    });
    ASSERT_TRUE(w.ShowAcquireDialog(false));
    expectedPaper = c.paper;
    // The device's own dialog leaves only the scan item, called Top, below the root.
    EXPECT_EQ(Tree(w), std::vector<std::string>{"0:Top"});
    TQXWiaItem* top = w.Device()->Children[0].get();
    EXPECT_EQ(Int(w.GetItemProperty(WIA_IPA_DATATYPE, top)), c.dataType);
    EXPECT_EQ(Int(w.GetItemProperty(WIA_IPA_DEPTH, top)), c.depth);
    EXPECT_EQ(Int(w.GetItemProperty(WIA_IPS_CUR_INTENT, top)), c.intent);
    EXPECT_EQ(Int(w.GetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT)), c.select);
  }

  // The common dialog of a scanner shows its scan item as well.
  Answer<qx::PictureChoiceForm>([&](qx::PictureChoiceForm& f) {
    EXPECT_TRUE(f.PicturesVisible);
    EXPECT_EQ(f.Pictures.size(), 1u);
    EXPECT_EQ(f.Groups.size(), 2u);
    return qx::mrOk;
  });
  EXPECT_TRUE(w.ShowAcquireDialog(true));
  EXPECT_EQ(Tree(w), std::vector<std::string>{"0:Top"});
}

TEST_F(WiaDialogTest, CancelledOrEmptyAcquisitionDialogRestoresTheFullTreeAndWritesNothing) {
  const struct {
    const char* what;
    int device;
    std::function<int(qx::PictureChoiceForm&)> answer;
  } cases[] = {
      {"camera cancelled", kCameraIndex,
       [](qx::PictureChoiceForm& f) {
         for (auto& p : f.Pictures) p.Chosen = true;
         return qx::mrCancel;
       }},
      {"camera with nothing chosen", kCameraIndex,
       [](qx::PictureChoiceForm& f) {
         for (auto& p : f.Pictures) p.Chosen = false;
         // The form would not accept an empty choice, but the script returns mrOk anyway and the
         // dialog must still fail.
         EXPECT_FALSE(f.CanAccept());
         return qx::mrOk;
       }},
      {"scanner cancelled", kFeederIndex,
       [](qx::PictureChoiceForm& f) {
         // Changing both groups and cancelling must write neither setting.
         for (auto& g : f.Groups) g.Selected = 1;
         return qx::mrCancel;
       }},
  };
  for (const auto& c : cases) {
    TQXWia& w = Wia();
    ASSERT_TRUE(w.ConnectTo(c.device));
    // The tree read before the dialog is what it must look like again afterwards.
    const std::vector<std::string> full = Tree(w);
    ASSERT_FALSE(full.empty());
    qx::sim::ResetFaults();  // clears the journal
    Answer<qx::PictureChoiceForm>(c.answer);
    EXPECT_FALSE(w.ShowAcquireDialog(true)) << c.what;
    EXPECT_EQ(Tree(w), full) << c.what;
    // No property write may appear anywhere in the journal, whichever device made it.
    for (const auto& e : qx::sim::JournalOf())
      EXPECT_NE(e.operation, "IWiaPropertyStorage::WriteMultiple") << c.what << " " << e.key;
  }
}

TEST_F(WiaDialogTest, FaultsInTheAcquisitionDialogRestoreTheTreeAndTheNextDialogWorks) {
  FaultRule once = Rule(kFlatbed, "IWiaItem::EnumChildItems");
  // times = 1 limits the fault to a single call, so later enumerations, such as rebuilding the
  // tree or the final dialog, succeed.
  once.times = 1;
  const FaultRule rules[] = {
      Rule(kFlatbed, "IWiaItem::DeviceDlg"),
      Rule(kFlatbed, "IWiaItem::DeviceDlg", 0, FaultAction::Throw),
      once,  // the dialog cannot list the items
      Rule(kFlatbed, "IWiaPropertyStorage::WriteMultiple", WIA_IPA_DATATYPE),  // the setting is refused
  };
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(kFlatbedIndex));
  const std::vector<std::string> full = Tree(w);
  for (const auto& r : rules) {
    const int id = AddRule(r);
    Answer<qx::PictureChoiceForm>([](qx::PictureChoiceForm& f) {
      for (auto& g : f.Groups) g.Selected = 1;
      return qx::mrOk;
    });
    EXPECT_FALSE(w.ShowAcquireDialog(true)) << r.operation;
    EXPECT_EQ(Tree(w), full) << r.operation;
    qx::sim::RemoveFaultRule(id);
    // Clears the script left unused when a fault stops the dialog before it is shown, so the
    // unscripted dialog below really takes its defaults.
    qx::HeadlessBackend().Clear();
  }
  // Without a script the dialog takes its defaults: the scan item as it is.
  EXPECT_TRUE(w.ShowAcquireDialog(true));
  EXPECT_EQ(Tree(w), full);
  // The defaults write no new data type, so the item keeps color.
  EXPECT_EQ(Int(w.GetItemProperty(WIA_IPA_DATATYPE)), WIA_DATA_COLOR);
}
