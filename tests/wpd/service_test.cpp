// The service's own rules, checked through its COM-like interfaces.
#include <unistd.h>

#include "protocol/wpd.h"
#include "tests/wpd/cardtree.h"
#include "tests/wpd/wpdsupport.h"

namespace qxtest {
namespace {

namespace wpd = qx::wpd;
using qx::ComPtr;

template <class T>
ComPtr<T> Create(const qx::CLSID& clsid, const qx::IID& iid) {
  T* p = nullptr;
  EXPECT_EQ(qx::CoCreateInstance(clsid, iid, reinterpret_cast<void**>(&p)), qx::S_OK);
  return ComPtr<T>::Attach(p);
}

// Adds helpers that drive the device service through its COM-like interfaces instead of the device
// listing class.
class ServiceTest : public WpdTest {
 protected:
  // Opens a device read-write; the content of the connection.
  ComPtr<wpd::IPortableDeviceContent> Open(const std::string& id) {
    // The device is kept in a member so that it outlives the returned content and tests can close
    // it afterwards.
    device = Create<wpd::IPortableDevice>(wpd::CLSID_PortableDevice, wpd::IID_IPortableDevice);
    auto info = Create<wpd::IPortableDeviceValues>(wpd::CLSID_PortableDeviceValues, wpd::IID_IPortableDeviceValues);
    // The client information passed to Open is an empty value set.
    EXPECT_EQ(device->Open(id.c_str(), info.Get()), qx::S_OK);
    wpd::IPortableDeviceContent* c = nullptr;
    EXPECT_EQ(device->Content(&c), qx::S_OK);
    return ComPtr<wpd::IPortableDeviceContent>::Attach(c);
  }
  // Collects the child ids of one parent, returning an empty list on failure and the call's result
  // through the optional hrOut.
  std::vector<std::string> Children(wpd::IPortableDeviceContent* content, const std::string& parent,
                                    qx::HRESULT* hrOut = nullptr) {
    wpd::IEnumPortableDeviceObjectIDs* raw = nullptr;
    qx::HRESULT hr = content->EnumObjects(0, parent.c_str(), nullptr, &raw);
    if (hrOut) *hrOut = hr;
    std::vector<std::string> out;
    if (qx::FAILED(hr)) return out;
    auto ids = ComPtr<wpd::IEnumPortableDeviceObjectIDs>::Attach(raw);
    // A batch of three forces several Next calls for most folders, which exercises continuing an
    // enumeration.
    char* batch[3];
    uint32_t fetched = 0;
    // The comma operator calls Next and then tests fetched, so the loop ends on the first call
    // that returns no ids, whatever its result code.
    while (ids->Next(3, batch, &fetched), fetched > 0)
      for (uint32_t i = 0; i < fetched; ++i) {
        out.push_back(batch[i]);
        // Each id string is released with CoTaskMemFree once copied into the vector.
        qx::CoTaskMemFree(batch[i]);
      }
    return out;
  }
  // Deletes a single object and returns that object's own status, read from the per-object results
  // rather than from the call's return value.
  qx::HRESULT DeleteOne(wpd::IPortableDeviceContent* content, const std::string& id, bool recursive) {
    auto ids = Create<wpd::IPortableDevicePropVariantCollection>(wpd::CLSID_PortableDevicePropVariantCollection,
                                                                 wpd::IID_IPortableDevicePropVariantCollection);
    wpd::PropVariant pv;
    pv.vt = wpd::VT_LPWSTR;
    // The id is copied into task memory for the PropVariant placed in the collection.
    pv.pwszVal = wpd::CoTaskMemStrDup(id);
    ids->Add(&pv);
    wpd::IPortableDevicePropVariantCollection* raw = nullptr;
    content->Delete(recursive ? wpd::PORTABLE_DEVICE_DELETE_WITH_RECURSION : wpd::PORTABLE_DEVICE_DELETE_NO_RECURSION,
                    ids.Get(), &raw);
    auto results = ComPtr<wpd::IPortableDevicePropVariantCollection>::Attach(raw);
    wpd::PropVariant r;
    EXPECT_EQ(results->GetAt(0, &r), qx::S_OK);
    // The per-object status is expected as an error-typed value whose scode holds the result.
    EXPECT_EQ(r.vt, wpd::VT_ERROR);
    return r.scode;
  }
  ComPtr<wpd::IPortableDevice> device;
};

TEST_F(ServiceTest, AnEmptyParentYieldsTheDeviceObjectWhoseChildrenAreTheStorages) {
  auto content = Open(PhoneID());
  // An empty parent yields only the device object, whose id is "DEVICE".
  EXPECT_EQ(Children(content.Get(), ""), std::vector<std::string>{"DEVICE"});
  auto storages = Children(content.Get(), "DEVICE");
  ASSERT_EQ(storages.size(), 2u);
  wpd::IPortableDeviceProperties* raw = nullptr;
  ASSERT_EQ(content->Properties(&raw), qx::S_OK);
  auto props = ComPtr<wpd::IPortableDeviceProperties>::Attach(raw);
  wpd::IPortableDeviceValues* rawValues = nullptr;
  // The second storage on the phone is the SD card.
  ASSERT_EQ(props->GetValues(storages[1].c_str(), nullptr, &rawValues), qx::S_OK);
  auto values = ComPtr<wpd::IPortableDeviceValues>::Attach(rawValues);
  char* name = nullptr;
  ASSERT_EQ(values->GetStringValue(wpd::WPD_OBJECT_NAME, &name), qx::S_OK);
  EXPECT_STREQ(name, "SD card");
  // The returned name belongs to the caller and is freed here.
  qx::CoTaskMemFree(name);
  qx::GUID type;
  ASSERT_EQ(values->GetGuidValue(wpd::WPD_OBJECT_CONTENT_TYPE, &type), qx::S_OK);
  EXPECT_EQ(type, wpd::WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT);
}

TEST_F(ServiceTest, EmptyAndUnknownObjectIdsAreRefused) {
  auto content = Open(CameraID());
  qx::HRESULT hr = qx::S_OK;
  Children(content.Get(), "no-such-object", &hr);
  EXPECT_TRUE(qx::FAILED(hr));
  wpd::IPortableDeviceProperties* rawProps = nullptr;
  ASSERT_EQ(content->Properties(&rawProps), qx::S_OK);
  auto props = ComPtr<wpd::IPortableDeviceProperties>::Attach(rawProps);
  for (const char* id : {"", "no-such-object"}) {
    wpd::IPortableDeviceValues* v = nullptr;
    // Both an empty id and an unknown one fail, and the out pointer stays null.
    EXPECT_TRUE(qx::FAILED(props->GetValues(id, nullptr, &v))) << id;
    EXPECT_EQ(v, nullptr);
  }
  wpd::IPortableDeviceResources* rawRes = nullptr;
  ASSERT_EQ(content->Transfer(&rawRes), qx::S_OK);
  auto res = ComPtr<wpd::IPortableDeviceResources>::Attach(rawRes);
  wpd::IStream* s = nullptr;
  // Streams and deletion refuse an empty id too.
  EXPECT_TRUE(qx::FAILED(res->GetStream("", wpd::WPD_RESOURCE_DEFAULT, wpd::STGM_READ, nullptr, &s)));
  EXPECT_TRUE(qx::FAILED(DeleteOne(content.Get(), "", true)));
  EXPECT_TRUE(qx::FAILED(DeleteOne(content.Get(), "no-such-object", true)));
}

TEST_F(ServiceTest, TheDeviceObjectAndStoragesAreNeverDeleted) {
  MakeCardTree(volumes.path());
  // Both the camera and the volume provider keep the same rule.
  for (const std::string& id : {CameraID(), pd.LookupDeviceID("QXCARD")}) {
    auto content = Open(id);
    std::string storage = Children(content.Get(), "DEVICE").at(0);
    // Access is denied even with recursion asked for.
    EXPECT_EQ(DeleteOne(content.Get(), "DEVICE", true), qx::E_ACCESSDENIED);
    EXPECT_EQ(DeleteOne(content.Get(), storage, true), qx::E_ACCESSDENIED);
    // After the refused deletes, the storage and its content are still there.
    EXPECT_EQ(Children(content.Get(), "DEVICE").size(), 1u);
    EXPECT_FALSE(Children(content.Get(), storage).empty());
    // Closing before the next pass matters because Open replaces the device member.
    device->Close();
  }
}

TEST_F(ServiceTest, TheVolumeProviderStaysUnderItsRootAndFollowsNoLinks) {
  TempFolder outside;
  WriteText(outside.path() + "/secret.txt", "outside");
  CardTree card = MakeCardTree(volumes.path());
  // A link out of the volume and a link that loops back to its parent.
  ASSERT_EQ(::symlink(outside.path().c_str(), (card.path + "/DCIM/out").c_str()), 0);
  ASSERT_EQ(::symlink(card.path.c_str(), (card.path + "/DCIM/loop").c_str()), 0);
  auto content = Open(pd.LookupDeviceID("QXCARD"));
  auto dcim = Children(content.Get(), "/DCIM");
  EXPECT_EQ(dcim, (std::vector<std::string>{"/DCIM/100QXCAM", "/DCIM/101QXCAM"}));
  // Ids with dot segments, a doubled slash or no leading slash are refused just like the links.
  for (const char* id : {"/DCIM/out", "/DCIM/out/secret.txt", "/DCIM/loop", "/../" , "/DCIM/../MISC", "/./MISC",
                         "//MISC", "MISC"}) {
    qx::HRESULT hr = qx::S_OK;
    Children(content.Get(), id, &hr);
    EXPECT_TRUE(qx::FAILED(hr)) << id;
    EXPECT_TRUE(qx::FAILED(DeleteOne(content.Get(), id, true))) << id;
  }
  // None of the refused calls touched the folder outside the volume.
  EXPECT_TRUE(std::filesystem::exists(outside.path() + "/secret.txt"));
  // A recursive delete removes the links themselves, never what they point to.
  EXPECT_EQ(DeleteOne(content.Get(), "/DCIM", true), qx::S_OK);
  EXPECT_FALSE(std::filesystem::exists(card.path + "/DCIM"));
  EXPECT_TRUE(std::filesystem::exists(outside.path() + "/secret.txt"));
}

TEST_F(ServiceTest, ExceptionsInsideTheDeviceBecomeErrorCodes) {
  auto content = Open(CameraID());
  // Throw makes the device raise instead of returning a code; the call must come back as E_FAIL.
  qx::sim::AddFaultRule({.device = qx::sim::kWpdVirtualCamera, .operation = "IPortableDeviceContent::EnumObjects",
                         .action = qx::sim::FaultAction::Throw});
  qx::HRESULT hr = qx::S_OK;
  Children(content.Get(), "DEVICE", &hr);
  EXPECT_EQ(hr, qx::E_FAIL);
  // The journal has what the device received, also the refused call.
  auto journal = qx::sim::JournalOf(qx::sim::kWpdVirtualCamera);
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back().operation, "IPortableDeviceContent::EnumObjects");
  // The journal's last entry is the refused call with the parent id it was given.
  EXPECT_EQ(journal.back().detail, "DEVICE");
}

TEST_F(ServiceTest, ANewObjectAppearsOnlyWhenCommitted) {
  CardTree card = MakeCardTree(volumes.path());
  auto content = Open(pd.LookupDeviceID("QXCARD"));
  auto values = Create<wpd::IPortableDeviceValues>(wpd::CLSID_PortableDeviceValues, wpd::IID_IPortableDeviceValues);
  // Parent, name and declared size are read when the object is created.
  values->SetStringValue(wpd::WPD_OBJECT_PARENT_ID, "/MISC");
  values->SetStringValue(wpd::WPD_OBJECT_NAME, "new.bin");
  // The declared size of 4 bytes is what Commit checks the written data against.
  values->SetUnsignedLargeIntegerValue(wpd::WPD_OBJECT_SIZE, 4);
  {
    wpd::IStream* raw = nullptr;
    // The object is written through the returned stream and appears only when the stream commits.
    ASSERT_EQ(content->CreateObjectWithPropertiesAndData(values.Get(), &raw, nullptr, nullptr), qx::S_OK);
    auto s = ComPtr<wpd::IStream>::Attach(raw);
    ASSERT_EQ(s->Write("abcd", 4, nullptr), qx::S_OK);
    EXPECT_FALSE(std::filesystem::exists(card.path + "/MISC/new.bin"));
    // Released without a commit: nothing is left, not even the temporary file.
  }
  // After the stream is released without a commit, the folder holds only its original file.
  EXPECT_EQ(Children(content.Get(), "/MISC"), std::vector<std::string>{"/MISC/readme.txt"});
  wpd::IStream* raw = nullptr;
  ASSERT_EQ(content->CreateObjectWithPropertiesAndData(values.Get(), &raw, nullptr, nullptr), qx::S_OK);
  auto s = ComPtr<wpd::IStream>::Attach(raw);
  ASSERT_EQ(s->Write("abc", 3, nullptr), qx::S_OK);
  // A failed commit leaves the stream open, so the missing byte can still be written and
  // committed.
  EXPECT_TRUE(qx::FAILED(s->Commit(0)));  // one byte short of the declared size
  ASSERT_EQ(s->Write("d", 1, nullptr), qx::S_OK);
  ASSERT_EQ(s->Commit(0), qx::S_OK);
  // After a full commit the new file is listed next to the existing one.
  EXPECT_EQ(Children(content.Get(), "/MISC"), (std::vector<std::string>{"/MISC/new.bin", "/MISC/readme.txt"}));
  // Names that would leave the folder are refused.
  for (const char* bad : {"..", "a/b", "a\\b", ""}) {
    values->SetStringValue(wpd::WPD_OBJECT_NAME, bad);
    values->SetStringValue(wpd::WPD_OBJECT_ORIGINAL_FILE_NAME, bad);
    wpd::IStream* r = nullptr;
    EXPECT_TRUE(qx::FAILED(content->CreateObjectWithPropertiesAndData(values.Get(), &r, nullptr, nullptr))) << bad;
    // A refused creation hands back no stream.
    EXPECT_EQ(r, nullptr);
  }
}

}  // namespace
}  // namespace qxtest
