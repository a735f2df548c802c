// The item tree of TQXWia: building it, the default items, the tree view,
// deletion, and the events the service raises.
#include <thread>

#include "wiatestsupport.h"

using qx::sim::MakeWiaCameraProfile;

namespace {

// Names are read through the item-name property of each child, in the order the children are held.
std::vector<std::string> ChildNames(TQXWia& w, TQXWiaItem* n) {
  std::vector<std::string> names;
  for (auto& c : n->Children) names.push_back(w.GetItemProperty(WIA_IPA_ITEM_NAME, c.get()).AsString());
  return names;
}

// Every node of a tree view as "depth:text".
void Flatten(const qx::TTreeNode* n, int depth, std::vector<std::string>& out) {
  out.push_back(std::to_string(depth) + ":" + n->Text);
  for (int i = 0; i < n->Count(); ++i) Flatten(n->Item(i), depth + 1, out);
}

}  // namespace

TEST_F(WiaTest, AScannerRootHoldsOneImageItemThatIsBothDefaultItems) {
  TQXWia& w = Wia();
  // Device index 0 is a scanner here and 2 a camera, as the tests below show.
  ASSERT_TRUE(w.ConnectTo(0));
  TQXWiaItem* root = w.Device();
  EXPECT_EQ(root->ItemType, (TQXWiaItemType{witFolder, witRoot, witDevice, witMask}));
  ASSERT_EQ(root->Children.size(), 1u);
  TQXWiaItem* top = root->Children[0].get();
  EXPECT_EQ(top->ItemType, (TQXWiaItemType{witImage, witFile, witTransfer, witMask}));
  // With one image item, the first and last image items are the same node.
  EXPECT_EQ(w.FirstImageItem(), top);
  EXPECT_EQ(w.LastImageItem(), top);
}

TEST_F(WiaTest, ACameraTreeMirrorsItsFoldersAndPicturesInOrder) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(2));
  ASSERT_EQ(ChildNames(w, w.Device()), std::vector<std::string>{"DCIM"});
  TQXWiaItem* dcim = w.Device()->Children[0].get();
  EXPECT_EQ(ChildNames(w, dcim), (std::vector<std::string>{"IMG_0001", "IMG_0002", "IMG_0003"}));
  EXPECT_EQ(NameOf(w, w.FirstImageItem()), "IMG_0001");
  // First and last image items follow the device's order of pictures, not the order of names.
  EXPECT_EQ(NameOf(w, w.LastImageItem()), "IMG_0003");
  // Properties without an item are those of the first image item.
  EXPECT_EQ(w.GetItemProperty(WIA_IPA_ITEM_NAME).AsString(), "IMG_0001");
}

TEST_F(WiaTest, ADeviceWithoutImageItemsReadsEmptyAndRefusesWrites) {
  // A camera profile with 0 pictures replaces the installed devices, so index 0 is this camera.
  qx::sim::InstallWiaDevices({MakeWiaCameraProfile("Empty Camera", 0)});
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(0));
  EXPECT_EQ(w.FirstImageItem(), nullptr);
  EXPECT_EQ(w.LastImageItem(), nullptr);
  // With no image item, item property reads return an empty value and writes fail.
  EXPECT_TRUE(w.GetItemProperty(WIA_IPA_ITEM_NAME).IsEmpty());
  EXPECT_FALSE(w.SetItemProperty(WIA_IPA_TYMED, TYMED_CALLBACK));
  // The device's own properties are still there.
  EXPECT_EQ(w.GetDeviceProperty(WIA_DIP_DEV_NAME).AsString(), "Empty Camera");
}

TEST_F(WiaTest, TreeViewListsItemNamesWithTheTypeWordsInOrder) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(2));
  qx::TTreeNodes plain, described;
  w.FillTreeView(plain, false);
  w.FillTreeView(described, true);
  ASSERT_EQ(plain.Count(), 1);
  std::vector<std::string> texts;
  Flatten(plain.Item(0), 0, texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"0:Root", "1:DCIM", "2:IMG_0001", "2:IMG_0002", "2:IMG_0003"}));
  texts.clear();
  Flatten(described.Item(0), 0, texts);
  // The name, " ( ", one word (with its leading blank) per type element, " )".
  auto described_as = [](const char* depthAndName, std::initializer_list<const char*> words) {
    std::string t = std::string(depthAndName) + " ( ";
    for (const char* w : words) t += w;
    return t + " )";
  };
  EXPECT_EQ(texts, (std::vector<std::string>{described_as("0:Root", {" Folder", " Root", " Device"}),
                                             described_as("1:DCIM", {" Folder"}),
                                             described_as("2:IMG_0001", {" Image", " File"}),
                                             described_as("2:IMG_0002", {" Image", " File"}),
                                             described_as("2:IMG_0003", {" Image", " File"})}));
  // The extra blank after "(" comes from " ( " followed by the word's own leading blank.
  EXPECT_EQ(texts[1], "1:DCIM (  Folder )");
  // Each node carries its item.
  EXPECT_EQ(described.Item(0)->Data, w.Device());
  EXPECT_EQ(described.Item(0)->Item(0)->Item(2)->Data, w.LastImageItem());
}

TEST_F(WiaTest, TreeViewOfANewObjectConnectsToTheFirstDevice) {
  qx::TTreeNodes nodes;
  // Filling a tree view before any connection connects to the first device, whose one item is
  // named "Top".
  Wia().FillTreeView(nodes, false);
  ASSERT_EQ(nodes.Count(), 1);
  EXPECT_EQ(nodes.Item(0)->Count(), 1);
  EXPECT_EQ(nodes.Item(0)->Item(0)->Text, "Top");
}

TEST_F(WiaTest, ADeletedItemStaysInTheTreeUntilUpdateButLeavesTheTreeView) {
  TQXWia& w = Wia();
  int notified = 0;
  w.OnItemsTreeUpdated = [&](void* sender) {
    EXPECT_EQ(sender, &w);
    ++notified;
  };
  ASSERT_TRUE(w.ConnectTo(2));
  TQXWiaItem* dcim = w.Device()->Children[0].get();
  TQXWiaItem* second = dcim->Children[1].get();
  EXPECT_FALSE(w.IsItemDeleted(second));
  // Deletion marks the item but leaves the tree intact; the node stays in Children until
  // UpdateItems.
  w.DeleteItem(second);
  EXPECT_TRUE(w.IsItemDeleted(second));
  EXPECT_EQ(dcim->Children.size(), 3u);
  // The deletion event is queued and runs only when this thread pumps its messages.
  EXPECT_EQ(notified, 0);  // delivered when this thread pumps its messages
  qx::ProcessMessages();
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(w.LastEvent(), qxeItemDeleted);

  qx::TTreeNodes nodes;
  w.FillTreeView(nodes, false);
  // Deleted items are left out of the tree view, so IMG_0003 moves up to index 1.
  ASSERT_EQ(nodes.Item(0)->Item(0)->Count(), 2);
  EXPECT_EQ(nodes.Item(0)->Item(0)->Item(1)->Text, "IMG_0003");

  w.UpdateItems();
  EXPECT_EQ(ChildNames(w, w.Device()->Children[0].get()), (std::vector<std::string>{"IMG_0001", "IMG_0003"}));
  // A scanner's scan item cannot be deleted.
  ASSERT_TRUE(w.ConnectTo(0));
  // Deleting the scanner's image item does nothing, and it is not marked as deleted.
  w.DeleteItem(w.FirstImageItem());
  EXPECT_FALSE(w.IsItemDeleted(w.FirstImageItem()));
}

TEST_F(WiaTest, TakingAPictureCreatesAnItemAndItsEventArrivesDuringTheCommand) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(2));
  std::vector<TQXWiaEvent> seen;
  w.OnItemsTreeUpdated = [&](void*) { seen.push_back(w.LastEvent()); };
  qx::ComPtr<IWiaItem> created;
  // The command pumps messages while it runs, so the created event is handled before it returns.
  ASSERT_EQ(w.Device()->This->DeviceCommand(0, &WIA_CMD_TAKE_PICTURE, created.ReleaseAndGetAddressOf()), qx::S_OK);
  EXPECT_EQ(seen, std::vector<TQXWiaEvent>{qxeItemCreated});
  ASSERT_TRUE(created);
  // The tree is rebuilt only when asked.
  EXPECT_EQ(NameOf(w, w.LastImageItem()), "IMG_0003");
  w.UpdateItems();
  EXPECT_EQ(NameOf(w, w.LastImageItem()), "IMG_0004");
  // A scanner takes no picture.
  ASSERT_TRUE(w.ConnectTo(0));
  EXPECT_EQ(w.Device()->This->DeviceCommand(0, &WIA_CMD_TAKE_PICTURE, nullptr), WIA_ERROR_INVALID_COMMAND);
  // A scanner refuses to take pictures but accepts the synchronize command.
  EXPECT_EQ(w.Device()->This->DeviceCommand(0, &WIA_CMD_SYNCHRONIZE, nullptr), qx::S_OK);
}

TEST_F(WiaTest, EventsOfEveryDeviceReachEveryObjectButNoneAfterItsDestruction) {
  auto other = std::make_unique<TQuorvexMIO>();
  TQXWia& gone = other->WIAParams();
  int goneCalls = 0;
  gone.OnItemsTreeUpdated = [&goneCalls](void*) { ++goneCalls; };
  TQXWia& w = Wia();
  int calls = 0;
  w.OnItemsTreeUpdated = [&calls](void*) { ++calls; };
  ASSERT_TRUE(w.ConnectTo(2));
  // Both objects registered for events of every device, so the one deletion is queued for each of
  // them.
  w.DeleteItem(w.FirstImageItem());  // queued for both objects
  // Destroying the object drops its registration, and its queued event never runs.
  other.reset();                     // its queued event is dropped with its registration
  qx::ProcessMessages();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(goneCalls, 0);
  EXPECT_EQ(w.LastEvent(), qxeItemDeleted);
  // The three registrations of each object were made for all devices.
  std::vector<std::string> registered;
  for (const auto& e : qx::sim::JournalOf(qx::sim::kWiaServiceName))
    if (e.operation == "IWiaDevMgr::RegisterEventCallbackInterface") registered.push_back(e.detail);
  // Each object makes three registrations, for 2 x 3 = 6 in all; the first three belong to the
  // first object, in this order.
  ASSERT_EQ(registered.size(), 6u);
  EXPECT_EQ(registered[0], qx::GuidToString(WIA_EVENT_ITEM_CREATED));
  EXPECT_EQ(registered[1], qx::GuidToString(WIA_EVENT_ITEM_DELETED));
  EXPECT_EQ(registered[2], qx::GuidToString(WIA_EVENT_TREE_UPDATED));
}

TEST_F(WiaTest, EventsLetInDuringACommandLeaveAPendingQuitForTheCaller) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(2));
  // A quit message already waiting must survive the message pumping done inside the command.
  qx::PostQuitMessage(3);
  ASSERT_EQ(w.Device()->This->DeviceCommand(0, &WIA_CMD_TAKE_PICTURE, nullptr), qx::S_OK);
  qx::MSG m;
  // The quit left in the queue still carries its exit code 3.
  ASSERT_TRUE(qx::PeekMessage(&m, nullptr, 0, 0, qx::PM_REMOVE));
  EXPECT_EQ(m.message, qx::WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  qx::ProcessMessages();
  EXPECT_EQ(w.LastEvent(), qxeItemCreated);
}

TEST_F(WiaTest, AnEventRaisedOnAnotherThreadRunsOnTheRegisteringThreadWhenItPumps) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(2));
  std::vector<std::thread::id> ranOn;
  w.OnItemsTreeUpdated = [&ranOn](void*) { ranOn.push_back(std::this_thread::get_id()); };
  std::thread worker([] {
    // The worker makes its own object and connection on its own thread, separate from the main
    // thread's.
    TQXWia other(nullptr);
    if (other.ConnectTo(2)) other.DeleteItem(other.FirstImageItem());
  });
  worker.join();
  // The event raised on the worker waits in the main thread's queue until the main thread pumps.
  EXPECT_TRUE(ranOn.empty());
  qx::ProcessMessages();
  // The callback runs once, on the thread that registered for events.
  EXPECT_EQ(ranOn, std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(w.LastEvent(), qxeItemDeleted);
}
