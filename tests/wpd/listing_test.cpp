// Listings, searches, folder paths, navigation and object properties.
#include <fstream>

#include "tests/wpd/cardtree.h"
#include "tests/wpd/wpdsupport.h"

namespace qxtest {
namespace {

using Strings = std::vector<std::string>;

TEST_F(WpdTest, TheRootListingShowsStoragesAsFoldersNamedByTheirPaths) {
  std::string phone = PhoneID();
  ASSERT_TRUE(pd.NavigateToFolderID(phone, "", false, qxwAllTypes));
  EXPECT_EQ(pd.ActiveDeviceID(), phone);
  EXPECT_FALSE(pd.CanNavigateToParent());
  EXPECT_EQ(Names(), (Strings{"Internal storage", "SD card"}));
  EXPECT_EQ(Paths(), (Strings{"Internal storage", "SD card"}));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(pd.Objects(i).ObjectType, qxwFolder);
    EXPECT_TRUE(pd.ObjectIsFolder(i));
    EXPECT_TRUE(pd.ObjectIsFolder(pd.Objects(i).ID));
    // Storages carry no original file name: the id stands in.
    EXPECT_EQ(pd.Objects(i).Filename, pd.Objects(i).ID);
  }
  EXPECT_TRUE(Logged("Enumerate Folder: DEVICE"));
  ASSERT_TRUE(pd.NavigateToFolderID(phone, "DEVICE", false, qxwAllTypes));
  EXPECT_FALSE(pd.CanNavigateToParent());
  EXPECT_EQ(pd.ObjectCount(), 2);
}

TEST_F(WpdTest, AFolderListingReadsEveryObjectRecord) {
  std::string cam = CameraID();
  // The device id and a backslash path are given separately; each step of the path is matched
  // against folder names below the device root.
  ASSERT_TRUE(pd.NavigateToFolderPath(cam, "Memory Card\\DCIM\\100QXCAM", false, qxwAllTypes));
  EXPECT_TRUE(pd.CanNavigateToParent());
  // Folders first, then by name with ASCII case folded ('A' before '_').
  EXPECT_EQ(Names(), (Strings{"INFO.TXT", "QXCAM.SYS", "QXC_0001.JPG", "QXC_0002.JPG", "QXC_0003.JPG", "QXC_0004.JPG"}));
  // The active folder id becomes the prefix of every listed Path, as the check below shows.
  std::string folder = pd.ActiveFolderID();
  // Index 2 is the first picture because the sorted listing puts INFO.TXT and QXCAM.SYS ahead of
  // the QXC_ names.
  TQXWPDObject pic = pd.Objects(2);
  EXPECT_EQ(pic.Filename, "QXC_0001.JPG");
  EXPECT_EQ(pic.Path, folder + "\\QXC_0001.JPG");
  EXPECT_EQ(pic.ObjectType, qxwFile);
  EXPECT_GT(pic.SizeBytes, 1000u);
  // Dates are day counts with the time of day as a fraction, so 10.0 / 24 adds ten hours; the
  // tolerance is about a tenth of a second.
  EXPECT_NEAR(pic.DateCreated, 46143.0 + 10.0 / 24, 1e-6);  // 1 May 2026, 10:00
  EXPECT_EQ(pic.DateModified, pic.DateCreated);
  EXPECT_FALSE(pic.IsHidden);
  // Index 1 is QXCAM.SYS, which the camera reports as both hidden and system.
  TQXWPDObject sys = pd.Objects(1);
  EXPECT_TRUE(sys.IsHidden);
  EXPECT_TRUE(sys.IsSystem);
  // Out of range: an empty record, never an error.
  for (int index : {-1, pd.ObjectCount()}) {
    TQXWPDObject none = pd.Objects(index);
    EXPECT_EQ(none.ID, "");
    // An empty record still reads as a file, so callers must test ID rather than ObjectType to
    // spot it.
    EXPECT_EQ(none.ObjectType, qxwFile);
    EXPECT_EQ(none.SizeBytes, 0u);
    EXPECT_EQ(none.DateCreated, 0);
  }
  EXPECT_FALSE(pd.ObjectIsFolder(-1));
  // ObjectIDToIndex gives the position in the current listing, or -1 for an id that is not in it.
  EXPECT_EQ(pd.ObjectIDToIndex(pic.ID), 2);
  EXPECT_EQ(pd.ObjectIDToIndex("nothing"), -1);
}

// The listing and the advanced properties disagree on purpose for a dot file that is hidden but
// not marked system.
TEST_F(WpdTest, AHiddenFileIsListedHiddenOnlyWhenItIsAlsoASystemFile) {
  MakeCardTree(volumes.path());
  // On a volume device the folder id "/" is the volume's root, so the storage itself is not
  // listed.
  ASSERT_TRUE(pd.NavigateToFolderID(pd.LookupDeviceID("QXCARD"), "/", false, qxwAllTypes));
  int i = IndexOfName(".hidden");
  ASSERT_GE(i, 0);
  EXPECT_FALSE(pd.Objects(i).IsHidden);
  TQXWPDObjectAdvancedProps props;
  // GetObjectAdvancedProps reads fresh properties and reports the hidden flag on its own, without
  // the system condition used by the listing.
  ASSERT_TRUE(pd.GetObjectAdvancedProps(i, props));
  EXPECT_TRUE(props.IsHidden);
  EXPECT_FALSE(props.IsSystem);
}

TEST_F(WpdTest, SortingFoldsAsciiCaseAndPutsFoldersFirst) {
  std::string vol = volumes.path() + "/V";
  std::filesystem::create_directories(vol + "/zdir");
  for (const char* f : {"b.txt", "A.txt", "C.TXT"}) WriteText(vol + "/" + f, f);
  std::string id = pd.LookupDeviceID("V");
  ASSERT_TRUE(pd.NavigateToFolderID(id, "/", false, qxwAllTypes));
  // Sorted: the folder first, then the files compared with case folded, so b.txt falls between
  // A.txt and C.TXT.
  EXPECT_EQ(Names(), (Strings{"zdir", "A.txt", "b.txt", "C.TXT"}));
  // The sort setting takes effect on the next listing, which is why the folder is navigated to
  // again.
  pd.SetSorted(false);
  ASSERT_TRUE(pd.NavigateToFolderID(id, "/", false, qxwAllTypes));
  // Unsorted, the volume's own order is kept: bytes compare uppercase before lowercase, and the
  // folder gets no priority.
  EXPECT_EQ(Names(), (Strings{"A.txt", "C.TXT", "b.txt", "zdir"}));
  // Only folders, or only files.
  pd.SetSorted(true);
  // QXWPDTypes builds a type set holding one type, which drops the other kind of object from the
  // listing.
  ASSERT_TRUE(pd.NavigateToFolderID(id, "/", false, QXWPDTypes(qxwFolder)));
  EXPECT_EQ(Names(), (Strings{"zdir"}));
  ASSERT_TRUE(pd.NavigateToFolderID(id, "/", false, QXWPDTypes(qxwFile)));
  EXPECT_EQ(Names(), (Strings{"A.txt", "b.txt", "C.TXT"}));
}

TEST_F(WpdTest, ASubtreeListingIsDepthFirstWithPathsFromTheStartFolder) {
  MakeCardTree(volumes.path());
  std::string id = pd.LookupDeviceID("QXCARD");
  // The third argument asks for the whole subtree; each folder is followed at once by its contents
  // before the next sibling.
  ASSERT_TRUE(pd.NavigateToFolderID(id, "/DCIM", true, qxwAllTypes));
  // Paths join the start folder id and each name with a backslash, even though the volume's ids
  // use '/'.
  EXPECT_EQ(Paths(), (Strings{"/DCIM\\100QXCAM", "/DCIM\\100QXCAM\\IMG_0001.JPG", "/DCIM\\100QXCAM\\IMG_0002.JPG",
                              "/DCIM\\100QXCAM\\IMG_0003.jpg", "/DCIM\\100QXCAM\\NOTES.TXT", "/DCIM\\101QXCAM",
                              "/DCIM\\101QXCAM\\IMG_0101.JPG"}));
  // The log counts the depth below the start folder, so the 100QXCAM and 101QXCAM folders are at
  // depth 1.
  EXPECT_TRUE(Logged("Process sub-folder at depth 1"));
  // From the root the paths begin with the storage name.
  ASSERT_TRUE(pd.NavigateToFolderID(id, "", true, QXWPDTypes(qxwFolder)));
  EXPECT_EQ(Paths(), (Strings{"QXCARD", "QXCARD\\DCIM", "QXCARD\\DCIM\\100QXCAM", "QXCARD\\DCIM\\101QXCAM",
                              "QXCARD\\MISC"}));
}

TEST_F(WpdTest, FindFilesOfTypeFiltersByExtensionAndDepth) {
  CardTree card = MakeCardTree(volumes.path());
  // A file with no extension, used to show which lists can match it.
  WriteText(card.path + "/MISC/README", "no extension");
  std::string id = pd.LookupDeviceID("QXCARD");
  struct Case {
    const char* folder;
    const char* list;
    int depth;
    Strings names;
  };
  // Depth -1 means no limit, 0 the folder alone and n up to n levels below it; results are files
  // only and are sorted with '.' ahead of letters.
  const Case cases[] = {
      {"/", "*.*", -1, {".hidden", "IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.jpg", "IMG_0101.JPG", "NOTES.TXT",
                        "README", "readme.txt"}},
      {"/DCIM", "*.JPG", -1, {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.jpg", "IMG_0101.JPG"}},
      {"/DCIM", "*.jpg;*.txt", -1, {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.jpg", "IMG_0101.JPG", "NOTES.TXT"}},
      {"/DCIM", ".txt", -1, {"NOTES.TXT"}},
      {"/DCIM", "jpg", -1, {}},          // an entry without its dot matches nothing
      {"/DCIM", "*.jpg", 0, {}},         // depth 0: the folder alone, which has no files
      {"/", "*.jpg", 1, {}},             // one level down: DCIM and MISC, no pictures yet
      {"/", "*.jpg", 2, {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.jpg", "IMG_0101.JPG"}},
      {"/MISC", "*.", -1, {}},           // a name without extension is matched only by *.*
  };
  for (const auto& c : cases) {
    // The trace labels each failure with its folder, list and depth.
    SCOPED_TRACE(std::string(c.folder) + " " + c.list + " " + std::to_string(c.depth));
    ASSERT_TRUE(pd.FindFilesOfType(id, c.folder, c.list, c.depth));
    EXPECT_EQ(Names(), c.names);
    // Folders are walked but never returned, whatever the list says.
    for (int i = 0; i < pd.ObjectCount(); ++i) EXPECT_EQ(pd.Objects(i).ObjectType, qxwFile);
  }
  // The overload without a device searches the active one; without an active
  // device there is nothing to search.
  ASSERT_TRUE(pd.FindFilesOfType("/MISC", "*.*", 0));
  EXPECT_EQ(Names(), (Strings{"README", "readme.txt"}));
  TQXPortableDevices fresh;
  // A new instance has no active device, so the search fails instead of picking one.
  EXPECT_FALSE(fresh.FindFilesOfType("/MISC", "*.*", 0));
}

// Patterns compare without case and must cover the whole name unless a leading or trailing '*'
// widens them; a leading '*' matches the rest anywhere in the name.
TEST_F(WpdTest, FindFilesByNameMatchesPatternsOnFileAndFolderNames) {
  MakeCardTree(volumes.path());
  std::string id = pd.LookupDeviceID("QXCARD");
  struct Case {
    const char* pattern;
    TQXWPDObjectTypes types;
    Strings names;
  };
  const Case cases[] = {
      {"img_000*", qxwAllTypes, {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.jpg"}},
      {"*QXCAM", qxwAllTypes, {"100QXCAM", "101QXCAM"}},
      {"*0*", QXWPDTypes(qxwFolder), {"100QXCAM", "101QXCAM"}},
      {"*0*", QXWPDTypes(qxwFile), {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.jpg", "IMG_0101.JPG"}},
      {"notes.txt", qxwAllTypes, {"NOTES.TXT"}},
      {"notes", qxwAllTypes, {}},
      {"**", qxwAllTypes, {}},
      {"*", qxwAllTypes, {}},
      {"I*G*", qxwAllTypes, {}},  // '*' inside the pattern is a plain character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    // The search starts at the volume root with no depth limit, so both folder levels and all
    // files are tried.
    ASSERT_TRUE(pd.FindFilesByName(id, "/", c.pattern, c.types, -1));
    EXPECT_EQ(Names(), c.names);
  }
}

// The test name sets the bound: 5000 results or more skip the sort, 4999 are sorted.
TEST_F(WpdTest, SearchesOfFiveThousandObjectsOrMoreStayInEnumerationOrder) {
  std::string vol = volumes.path() + "/BIG";
  std::filesystem::create_directories(vol);
  // The volume enumerates in byte order ('B' before 'a'); sorting folds case.
  for (int i = 0; i < 2500; ++i) {
    char name[16];
    // The 16-byte buffer holds "/a0000.txt" and its terminating null with room to spare.
    std::snprintf(name, sizeof name, "/a%04d.txt", i);
    // Each file holds one byte, enough for it to exist and be listed.
    std::ofstream(vol + name).put('x');
    std::snprintf(name, sizeof name, "/B%04d.txt", i);
    std::ofstream(vol + name).put('x');
  }
  std::string id = pd.LookupDeviceID("BIG");
  ASSERT_TRUE(pd.FindFilesOfType(id, "/", "*.txt", 0));
  ASSERT_EQ(pd.ObjectCount(), 5000);
  // With 5000 results the enumeration order stands, and 'B' precedes 'a' in byte order.
  EXPECT_EQ(pd.Objects(0).FriendlyName, "B0000.txt");
  std::filesystem::remove(vol + "/B2499.txt");
  // Removing one file drops the count below 5000, so the case-folding sort applies again and
  // a0000.txt comes first.
  ASSERT_TRUE(pd.FindFilesOfType(id, "/", "*.txt", 0));
  ASSERT_EQ(pd.ObjectCount(), 4999);
  EXPECT_EQ(pd.Objects(0).FriendlyName, "a0000.txt");
}

TEST_F(WpdTest, PathToFolderIDIgnoresCaseAndATrailingSeparator) {
  std::string cam = CameraID();
  std::string id = pd.PathToFolderID(cam, "Memory Card\\DCIM\\100QXCAM");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(pd.LookupObjectFriendlyName(cam, id), "100QXCAM");
  // Without a device the lookup uses the camera chosen by the call above, and the folded case and
  // trailing backslash still resolve to the same id.
  EXPECT_EQ(pd.PathToFolderID("memory card\\dcim\\100qxcam\\"), id);
  // The storage name alone resolves to the storage object, whose id on this camera is "o1".
  EXPECT_EQ(pd.PathToFolderID("MEMORY CARD"), "o1");
  // Files are never path steps; a missing folder gives an empty id.
  EXPECT_EQ(pd.PathToFolderID("Memory Card\\DCIM\\100QXCAM\\QXC_0001.JPG"), "");
  EXPECT_EQ(pd.LastError(), "Unable to locate path: Memory Card\\DCIM\\100QXCAM\\QXC_0001.JPG");
  EXPECT_EQ(pd.PathToFolderID("Memory Card\\DCIM\\999NONE"), "");
  EXPECT_EQ(pd.LastError(), "Unable to locate path: Memory Card\\DCIM\\999NONE");
  // Each path step enumerates one folder, which the log records.
  EXPECT_TRUE(Logged("Process sub-folder..."));
  EXPECT_EQ(pd.PathToFolderID(""), "");
}

TEST_F(WpdTest, NavigateToFolderPathTakesTheDeviceFromWpdAndDevicePaths) {
  std::string phone = PhoneID();
  std::string cam = CameraID();
  // After "WPD:" the first step names the device by its friendly name, matched without regard to
  // case.
  ASSERT_TRUE(pd.NavigateToFolderPath("WPD:quorvex virtual phone\\SD card\\DCIM", false, qxwAllTypes));
  EXPECT_EQ(pd.ActiveDeviceID(), phone);
  EXPECT_EQ(Names(), (Strings{"100PHONE"}));
  // A device id may lead the path as well; the trailing backslash is dropped.
  ASSERT_TRUE(pd.NavigateToFolderPath(cam + "\\Memory Card\\DCIM\\", false, qxwAllTypes));
  EXPECT_EQ(pd.ActiveDeviceID(), cam);
  EXPECT_EQ(Names(), (Strings{"100QXCAM"}));
  // The device alone lists its root.
  ASSERT_TRUE(pd.NavigateToFolderPath(phone, false, qxwAllTypes));
  EXPECT_EQ(pd.ActiveDeviceID(), phone);
  EXPECT_EQ(pd.ActiveFolderID(), "DEVICE");
  EXPECT_FALSE(pd.CanNavigateToParent());
  EXPECT_EQ(Names(), (Strings{"Internal storage", "SD card"}));
  // A path without a device works on the given or the active one.
  ASSERT_TRUE(pd.NavigateToFolderPath("Internal storage\\DCIM", false, qxwAllTypes));
  EXPECT_EQ(Names(), (Strings{"Camera"}));
  EXPECT_FALSE(pd.NavigateToFolderPath("Internal storage\\Nothing", false, qxwAllTypes));
  EXPECT_EQ(pd.LastError(), "Unable to locate path: Internal storage\\Nothing");
  // A prefix with no device name finds no device and fails.
  EXPECT_FALSE(pd.NavigateToFolderPath("WPD:", false, qxwAllTypes));
}

TEST_F(WpdTest, AWpdPathNamingAnUnknownDeviceFailsInsteadOfUsingTheActiveOne) {
  std::string cam = CameraID();
  ASSERT_TRUE(pd.NavigateToFolderID(cam, "", false, qxwAllTypes));
  // A named but unknown device is an error even though the camera is already active.
  EXPECT_FALSE(pd.NavigateToFolderPath("WPD:No Such Camera\\Memory Card\\DCIM", false, qxwAllTypes));
  EXPECT_EQ(pd.LastError(), "Unable to find device: No Such Camera");
  // The failure clears the active folder, so the camera's root listing is shown again.
  EXPECT_EQ(pd.ActiveFolderID(), "");
  EXPECT_EQ(pd.ObjectCount(), 1);  // the camera's root again, not its DCIM folder
  EXPECT_EQ(pd.Objects(0).FriendlyName, "Memory Card");
}

TEST_F(WpdTest, NavigateToParentClimbsOneFolder) {
  std::string cam = CameraID();
  // Nothing has been navigated yet, so there is no parent to climb to.
  EXPECT_FALSE(pd.NavigateToParent());
  ASSERT_TRUE(pd.NavigateToFolderPath(cam, "Memory Card\\DCIM\\100QXCAM", false, qxwAllTypes));
  // Each climb lists the parent folder, which is why the folder just left appears as its only
  // entry.
  ASSERT_TRUE(pd.NavigateToParent());
  EXPECT_EQ(Names(), (Strings{"100QXCAM"}));
  ASSERT_TRUE(pd.NavigateToParent());
  EXPECT_EQ(Names(), (Strings{"DCIM"}));
  ASSERT_TRUE(pd.NavigateToParent());
  // Three climbs from 100QXCAM pass DCIM and the storage and reach the device root, which has no
  // parent.
  EXPECT_EQ(pd.ActiveFolderID(), "DEVICE");
  EXPECT_FALSE(pd.CanNavigateToParent());
}

TEST_F(WpdTest, NavigationWithoutADeviceTriesEveryDevice) {
  MakeCardTree(volumes.path());
  // With no device given, each device is tried until one has the folder id "/DCIM"; only the
  // volume device does.
  ASSERT_TRUE(pd.NavigateToFolderID("/DCIM", false, qxwAllTypes));
  EXPECT_EQ(pd.LookupDeviceFriendlyName(pd.ActiveDeviceID()), "QXCARD");
  EXPECT_EQ(Names(), (Strings{"100QXCAM", "101QXCAM"}));
  // A device id as the folder lists that device's root.
  TQXPortableDevices other;
  std::string phone = other.LookupDeviceID(qx::sim::kWpdVirtualPhone);
  // Passing a device id as the folder opens that device's root, whose two storages are listed.
  ASSERT_TRUE(other.NavigateToFolderID(phone, false, qxwAllTypes));
  EXPECT_EQ(other.ActiveDeviceID(), phone);
  EXPECT_EQ(other.ObjectCount(), 2);
  TQXPortableDevices third;
  // When no device has the folder, the call fails and no folder becomes active.
  EXPECT_FALSE(third.NavigateToFolderID("no-such-folder", false, qxwAllTypes));
  EXPECT_EQ(third.ActiveFolderID(), "");
}

TEST_F(WpdTest, AFailedListingStaysEmptyUntilTheFolderChanges) {
  std::string cam = CameraID();
  // The rule makes every EnumObjects call on the camera fail with E_FAIL until it is removed.
  int rule = qx::sim::AddFaultRule({.device = qx::sim::kWpdVirtualCamera,
                                    .operation = "IPortableDeviceContent::EnumObjects", .code = qx::E_FAIL});
  EXPECT_FALSE(pd.NavigateToFolderID(cam, "o1", false, qxwAllTypes));
  // The failure code from the rule appears both in LastError and in the log.
  EXPECT_EQ(pd.LastError(), "Unable to enumerate objects (-2147467259)");
  EXPECT_TRUE(Logged("EnumObjects Failure: -2147467259"));
  qx::sim::RemoveFaultRule(rule);
  // Removing the rule does not refill the listing; it stays empty until the folder changes.
  EXPECT_EQ(pd.ObjectCount(), 0);
  // Setting the active folder lists it again, now without the fault.
  pd.SetActiveFolderID("o2");
  EXPECT_EQ(Names(), (Strings{"100QXCAM"}));
}

TEST_F(WpdTest, AdvancedPropertiesReportFormatsAndContentTypes) {
  std::string cam = CameraID();
  ASSERT_TRUE(pd.NavigateToFolderPath(cam, "Memory Card\\DCIM\\100QXCAM", false, qxwAllTypes));
  TQXWPDObjectAdvancedProps p;
  // Index 2 is QXC_0001.JPG in this folder's sorted listing.
  ASSERT_TRUE(pd.GetObjectAdvancedProps(2, p));
  EXPECT_EQ(p.ObjectID, pd.Objects(2).ID);
  EXPECT_EQ(p.ParentID, pd.ActiveFolderID());
  EXPECT_EQ(p.FriendlyName, "QXC_0001.JPG");
  EXPECT_EQ(p.Filename, "QXC_0001.JPG");
  EXPECT_FALSE(p.PersistentUniqueID.empty());
  // Format and content type are GUIDs on the device, turned into enumerations by the tables
  // checked below.
  EXPECT_EQ(p.ObjectFormat, _WPD_OBJECT_FORMAT_EXIF);
  EXPECT_EQ(p.ContentType, _WPD_CONTENT_TYPE_IMAGE);
  EXPECT_EQ(p.SizeBytes, pd.Objects(2).SizeBytes);
  EXPECT_EQ(p.DateModified, pd.Objects(2).DateModified);
  // The overload taking an object id reads INFO.TXT, the listing's first entry.
  ASSERT_TRUE(pd.GetObjectAdvancedProps(pd.Objects(0).ID, p));
  EXPECT_EQ(p.ObjectFormat, _WPD_OBJECT_FORMAT_TEXT);
  EXPECT_EQ(p.ContentType, _WPD_CONTENT_TYPE_DOCUMENT);
  // The overload with a device and an object id reaches objects outside the listing, here the open
  // folder.
  ASSERT_TRUE(pd.GetObjectAdvancedProps(cam, pd.ActiveFolderID(), p));
  EXPECT_EQ(p.ContentType, _WPD_CONTENT_TYPE_FOLDER);
  EXPECT_EQ(p.Filename, "");  // no fallback to the id here
  // "o1" is the camera's storage; it sits directly under the device object.
  ASSERT_TRUE(pd.GetObjectAdvancedProps(cam, "o1", p));
  EXPECT_EQ(p.ContentType, _WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT);
  EXPECT_EQ(p.ParentID, "DEVICE");
  // No device, or an object the device does not have: false, cleared record.
  EXPECT_FALSE(pd.GetObjectAdvancedProps("", "o1", p));
  EXPECT_EQ(p.ObjectID, "");
  EXPECT_FALSE(pd.GetObjectAdvancedProps(cam, "nothing", p));
  EXPECT_EQ(p.FriendlyName, "");
}

TEST(WpdGuidTables, GuidTextMapsToTheEnumerations) {
  struct FormatCase {
    const char* text;
    TWPDObjectFormat format;
  };
  // Written by hand from the published values.
  const FormatCase formats[] = {
      {"{38010000-AE6C-4804-98BA-C57B46965FE7}", _WPD_OBJECT_FORMAT_EXIF},
      {"{38080000-ae6c-4804-98ba-c57b46965fe7}", _WPD_OBJECT_FORMAT_JFIF},
      {"{30040000-AE6C-4804-98BA-C57B46965FE7}", _WPD_OBJECT_FORMAT_TEXT},
      {"{C1F62EB2-4BB3-479C-9CFA-05B5F3A57B22}", _WPD_OBJECT_FORMAT_ALL},
      {"{BA820000-AE6C-4804-98BA-C57B46965FE7}", _WPD_OBJECT_FORMAT_XML},
      {"{38010000-AE6C-4804-98BA-C57B46965FE8}", _WPD_OBJECT_FORMAT_UNKNOWN},
      {"38010000-AE6C-4804-98BA-C57B46965FE7", _WPD_OBJECT_FORMAT_UNKNOWN},
      {"", _WPD_OBJECT_FORMAT_UNKNOWN},
      {"{not a guid at all, not at all.....}", _WPD_OBJECT_FORMAT_UNKNOWN},
  };
  for (const auto& c : formats) EXPECT_EQ(QXWPDObjectFormatFromGuid(c.text), c.format) << c.text;
  // The unknown value's number is pinned, so adding or reordering formats is caught here.
  EXPECT_EQ(static_cast<int>(_WPD_OBJECT_FORMAT_UNKNOWN), 60);
  struct TypeCase {
    const char* text;
    TWPDContentType type;
  };
  // An all-zero GUID and free text both fall through to the unknown content type.
  const TypeCase types[] = {
      {"{27E2E392-A111-48E0-AB0C-E17705A05F85}", _WPD_CONTENT_TYPE_FOLDER},
      {"{99ED0160-17FF-4C44-9D98-1D7A6F941921}", _WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT},
      {"{EF2107D5-A52A-4243-A26B-62D4176D7603}", _WPD_CONTENT_TYPE_IMAGE},
      {"{80E170D2-1055-4A3E-B952-82CC4F8A8689}", _WPD_CONTENT_TYPE_ALL},
      {"{00000000-0000-0000-0000-000000000000}", _WPD_CONTENT_TYPE_UNKNOWN},
      {"garbage", _WPD_CONTENT_TYPE_UNKNOWN},
  };
  for (const auto& c : types) EXPECT_EQ(QXWPDContentTypeFromGuid(c.text), c.type) << c.text;
  // As with formats, the position of the unknown content type is fixed.
  EXPECT_EQ(static_cast<int>(_WPD_CONTENT_TYPE_UNKNOWN), 29);
}

TEST(WpdNameFilters, ExtensionList) {
  struct Case {
    const char* name;
    const char* list;
    bool match;
  };
  // Lists are ';'-separated and case-insensitive; the dot is required, '*' before it is optional,
  // only the last extension counts, "*.*" also matches names without one, a trailing ';' is
  // ignored and an empty list matches nothing.
  const Case cases[] = {
      {"a.jpg", "*.JPG", true},      {"A.JPG", "*.jpg;*.png", true}, {"a.png", "*.jpg;*.png;", true},
      {"a.jpg", ".jpg", true},       {"a.jpg", "jpg", false},        {"a.jpeg", "*.jpg", false},
      {"a.jpg", "*.jpeg", false},    {"README", "*.*", true},        {"README", "*.jpg", false},
      {"README", "*.*;", true},      {"a.", "*.", false},            {"x.tar.gz", "*.gz", true},
      {"a.jpg", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TQXPortableDevices::ExtensionInList(c.name, c.list), c.match) << c.name << " in " << c.list;
}

TEST(WpdNameFilters, NamePattern) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // A trailing '*' means the name starts with the rest, a leading '*' that the rest appears
  // anywhere; stars alone or an empty side match nothing, and a '*' inside stays literal.
  const Case cases[] = {
      {"img*", "IMG_0001.JPG", true}, {"img*", "XIMG.JPG", false},  {"*.jpg", "IMG_0001.JPG", true},
      {"*MG_*", "IMG_0001.JPG", true}, {"*mg_", "IMG_0001.JPG", true}, {"img_0001.jpg", "IMG_0001.JPG", true},
      {"img_0001", "IMG_0001.JPG", false}, {"***", "IMG", false},     {"*", "IMG", false},
      {"", "IMG", false},             {"img", "", false},             {"I*G", "IMG", false},
      {"I*G", "I*G", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TQXPortableDevices::NameMatches(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

}  // namespace
}  // namespace qxtest
