// Property reads, writes and legal values of TQXWia against the service,
// and the neutral results for a device that answers badly.
#include "wiatestsupport.h"

namespace {

// The lower-case text form in which GUID properties read back.
constexpr const char* kMemoryBmp = "{b96b3caa-0728-11d3-9d7b-0000f81ef32e}";
constexpr const char* kJpeg = "{b96b3cae-0728-11d3-9d7b-0000f81ef32e}";

// Builds a rule that makes the service answer the given operation on the given property key
// falsely, following the words, such as "list-count=2" or "vt=<type number>". No device is set on
// the rule.
qx::sim::FaultRule Lie(const std::string& op, uint32_t key, const std::string& words) {
  qx::sim::FaultRule r;
  r.operation = op;
  r.key = key;
  r.action = qx::sim::FaultAction::Lie;
  r.lie = words;
  return r;
}

std::vector<int64_t> Ints(const std::vector<qx::Variant>& v) {
  std::vector<int64_t> out;
  for (const auto& x : v) out.push_back(x.AsInt64());
  return out;
}

}  // namespace

// GUID values read back as lower-case String variants, while item names read back as OleStr
// variants.
TEST_F(WiaTest, ReadsConvertGuidsToLowerCaseTextAndByteVectorsToArrays) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(0));
  const qx::Variant format = w.GetItemProperty(WIA_IPA_FORMAT);
  EXPECT_EQ(format.Type(), qx::VarType::String);
  EXPECT_EQ(format.AsString(), kMemoryBmp);
  const qx::Variant name = w.GetItemProperty(WIA_IPA_ITEM_NAME);
  EXPECT_EQ(name.Type(), qx::VarType::OleStr);
  EXPECT_EQ(name.AsString(), "Top");
  EXPECT_EQ(w.GetItemProperty(WIA_IPS_XRES), qx::Variant::Int32(150));
  const qx::Variant thumb = w.GetItemProperty(WIA_IPC_THUMBNAIL);
  ASSERT_EQ(thumb.Type(), qx::VarType::ByteArray);
  const int width = static_cast<int>(w.GetItemProperty(WIA_IPC_THUMB_WIDTH).AsInt64());
  const int height = static_cast<int>(w.GetItemProperty(WIA_IPC_THUMB_HEIGHT).AsInt64());
  // A 24-bit thumbnail row is padded to a multiple of 4 bytes. A width of 81 gives (81*24+31)/32 =
  // 61 words, which is 244 bytes per row, times the height.
  EXPECT_EQ(thumb.AsBytes().size(), static_cast<size_t>(((width * 24 + 31) / 32) * 4 * height));
  // A property the item lacks reads empty.
  EXPECT_TRUE(w.GetItemProperty(WIA_DPC_PICTURES_TAKEN).IsEmpty());
  EXPECT_EQ(w.GetDeviceProperty(WIA_DPS_HORIZONTAL_BED_SIZE), qx::Variant::Int32(8500));
}

TEST_F(WiaTest, ABracedGuidStringIsWrittenAsAGuid) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(0));
  // Read, write back, and a GUID in upper case.
  EXPECT_TRUE(w.SetItemPropertyVariant(WIA_IPA_FORMAT, w.GetItemProperty(WIA_IPA_FORMAT)));
  EXPECT_TRUE(w.SetItemPropertyVariant(WIA_IPA_FORMAT, qx::Variant("{B96B3CAE-0728-11D3-9D7B-0000F81EF32E}")));
  EXPECT_EQ(w.GetItemProperty(WIA_IPA_FORMAT).AsString(), kJpeg);
  std::vector<std::string> written;
  // Each write's detail in the flatbed journal holds the GUID text that was sent, so both writes
  // were sent as GUIDs.
  for (const auto& e : qx::sim::JournalOf(qx::sim::kVirtualWiaFlatbedName))
    if (e.operation == "IWiaPropertyStorage::WriteMultiple") written.push_back(e.detail);
  EXPECT_EQ(written, (std::vector<std::string>{qx::GuidToString(WiaImgFmt_MEMORYBMP), qx::GuidToString(WiaImgFmt_JPEG)}));
  // Almost a braced GUID is a string, which a GUID property refuses.
  EXPECT_FALSE(w.SetItemPropertyVariant(WIA_IPA_FORMAT, qx::Variant("{B96B3CAE-0728-11D3-9D7B-0000F81EF32E")));
  EXPECT_FALSE(w.SetItemPropertyVariant(WIA_IPA_FORMAT, qx::Variant("(B96B3CAE-0728-11D3-9D7B-0000F81EF32E}")));
}

TEST_F(WiaTest, WritesSucceedExactlyWhenTheDeviceAcceptsTheValue) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(1));
  // The feeder's resolution accepts only values from its list, so 300 is written and read back
  // while 123 is refused.
  EXPECT_TRUE(w.SetItemProperty(WIA_IPS_XRES, 300));
  EXPECT_EQ(w.GetItemProperty(WIA_IPS_XRES), qx::Variant::Int32(300));
  EXPECT_FALSE(w.SetItemProperty(WIA_IPS_XRES, 123));            // not in the list
  EXPECT_FALSE(w.SetItemProperty(WIA_IPS_BRIGHTNESS, 1001));     // beyond the range
  EXPECT_FALSE(w.SetItemProperty(WIA_IPA_ITEM_NAME, 1));         // read-only
  EXPECT_FALSE(w.SetItemProperty(WIA_DPC_PICTURES_TAKEN, 1));    // no such property
  EXPECT_TRUE(w.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER | DUPLEX));
  EXPECT_FALSE(w.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, 0x4000));  // no such flag
  EXPECT_EQ(w.GetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT), qx::Variant::Int32(FEEDER | DUPLEX));
  // Device writes take any variant with an integer meaning.
  EXPECT_TRUE(w.SetDevicePropertyVariant(WIA_DPS_PAGES, qx::Variant("3")));
  // The string "3" is converted, and 2.5 becomes 2, so the last write decides what reads back.
  // Text with no integer meaning throws EVariantError instead of returning false.
  EXPECT_TRUE(w.SetDevicePropertyVariant(WIA_DPS_PAGES, qx::Variant(2.5)));  // rounds to even
  EXPECT_EQ(w.GetDeviceProperty(WIA_DPS_PAGES), qx::Variant::Int32(2));
  EXPECT_THROW(w.SetDevicePropertyVariant(WIA_DPS_PAGES, qx::Variant("three")), qx::EVariantError);
}

TEST_F(WiaTest, AttributesGiveTheFlagsAndLegalValuesOfEachKind) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(0));
  TQXWiaAttrib a;
  std::unique_ptr<TQXWiaValues> v;

  // A list property gives its values in fValues, with count equal to their number and normal as
  // the default.
  w.GetItemPropertyAttrib(WIA_IPS_XRES, nullptr, a, v);
  EXPECT_EQ(a, (TQXWiaAttrib{qxwaRead, qxwaWrite, qxwaList}));
  EXPECT_EQ(v->count, 6);
  EXPECT_EQ(v->normal, qx::Variant::Int32(150));
  EXPECT_EQ(Ints(v->fValues), (std::vector<int64_t>{75, 100, 150, 200, 300, 600}));

  // A range property fills min, normal, max and step and leaves count at 0.
  w.GetItemPropertyAttrib(WIA_IPS_BRIGHTNESS, nullptr, a, v);
  EXPECT_EQ(a, (TQXWiaAttrib{qxwaRead, qxwaWrite, qxwaRange}));
  EXPECT_EQ(v->min, qx::Variant::Int32(-1000));
  EXPECT_EQ(v->normal, qx::Variant::Int32(0));
  EXPECT_EQ(v->max, qx::Variant::Int32(1000));
  EXPECT_EQ(v->step, qx::Variant::Int32(1));
  EXPECT_EQ(v->count, 0);

  // The document handling flag lives on the device, so the root is passed in place of nullptr.
  w.GetItemPropertyAttrib(WIA_DPS_DOCUMENT_HANDLING_SELECT, w.Device(), a, v);
  EXPECT_EQ(a, (TQXWiaAttrib{qxwaRead, qxwaWrite, qxwaFlag}));
  EXPECT_EQ(v->normal, qx::Variant::Int32(FLATBED));

  w.GetItemPropertyAttrib(WIA_IPA_FORMAT, nullptr, a, v);
  EXPECT_EQ(a, (TQXWiaAttrib{qxwaRead, qxwaWrite, qxwaList}));
  EXPECT_EQ(v->count, 3);
  ASSERT_EQ(v->fValues.size(), 3u);
  EXPECT_EQ(v->fValues[0].AsString(), kMemoryBmp);
  EXPECT_EQ(v->fValues[2].AsString(), kJpeg);

  // A read-only property has no kind of legal value, and its values keep their defaults.
  w.GetItemPropertyAttrib(WIA_IPA_ITEM_NAME, nullptr, a, v);
  EXPECT_EQ(a, (TQXWiaAttrib{qxwaRead, qxwaNone}));
  EXPECT_EQ(v->count, 0);
  EXPECT_EQ(v->normal, qx::Variant::Int32(0));

  // No such property: the call fails; the empty set and the defaults.
  w.GetItemPropertyAttrib(WIA_DPC_PICTURES_TAKEN, nullptr, a, v);
  EXPECT_TRUE(a.Empty());
  EXPECT_EQ(v->count, 0);
  EXPECT_TRUE(v->fValues.empty());
  EXPECT_EQ(v->max, qx::Variant::Int32(0));
}

TEST_F(WiaTest, BadLegalValueVectorsGiveOnlyWhatTheyHold) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(0));
  const struct {
    std::string lie;
    int32_t count;
    size_t values;
  } cases[] = {
      {"list-count=1000", 6, 6},       // more than the vector holds
      {"list-count=-5", 0, 0},
      {"list-count=2", 2, 2},
      {"empty-vector", 0, 0},
      {"huge-vector", (1 << 16) - 2, (1 << 16) - 2},
  };
  for (const auto& c : cases) {
    const int id = AddRule(Lie("IWiaPropertyStorage::GetPropertyAttributes", WIA_IPS_XRES, c.lie));
    TQXWiaAttrib a;
    std::unique_ptr<TQXWiaValues> v;
    w.GetItemPropertyAttrib(WIA_IPS_XRES, nullptr, a, v);
    EXPECT_EQ(v->count, c.count) << c.lie;
    EXPECT_EQ(v->fValues.size(), c.values) << c.lie;
    qx::sim::RemoveFaultRule(id);
  }
  // An empty range vector leaves the defaults.
  AddRule(Lie("IWiaPropertyStorage::GetPropertyAttributes", WIA_IPS_BRIGHTNESS, "empty-vector"));
  TQXWiaAttrib a;
  std::unique_ptr<TQXWiaValues> v;
  w.GetItemPropertyAttrib(WIA_IPS_BRIGHTNESS, nullptr, a, v);
  // The range flag stays, but min and max keep their defaults of 0.
  EXPECT_TRUE(a.Contains(qxwaRange));
  EXPECT_EQ(v->min, qx::Variant::Int32(0));
  EXPECT_EQ(v->max, qx::Variant::Int32(0));
}

TEST_F(WiaTest, UnexpectedValueTypesGiveNeutralResults) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(0));
  const struct {
    qx::VARTYPE vt;
    qx::Variant expected;
  } cases[] = {
      {qx::VT_BSTR, qx::Variant::OleStr("lie")},
      {qx::VT_BOOL, qx::Variant()},
      {qx::VT_VECTOR | qx::VT_UI1, qx::Variant::Bytes({})},  // a vector without elements
      {qx::VT_VECTOR | qx::VT_I4, qx::Variant()},
      {qx::VT_CLSID, qx::Variant()},  // a GUID without its value
  };
  for (const auto& c : cases) {
    const int id = AddRule(Lie("IWiaPropertyStorage::ReadMultiple", WIA_IPS_XRES, "vt=" + std::to_string(c.vt)));
    EXPECT_EQ(w.GetItemProperty(WIA_IPS_XRES), c.expected) << c.vt;
    qx::sim::RemoveFaultRule(id);
  }
  // The enumeration takes a device whose values have other types as a
  // scanner with empty texts.
  AddRule(Lie("IWiaPropertyStorage::ReadMultiple", WIA_DIP_DEV_TYPE, "vt=" + std::to_string(qx::VT_BOOL)));
  // After the lie on the device type, Refresh still lists all three devices, and the third is
  // taken as a scanner with an empty name.
  w.Refresh();
  ASSERT_EQ(w.DevicesInfoCount(), 3);
  EXPECT_EQ(w.DevicesInfo(2)->DeviceType, qxwScanner);
  EXPECT_EQ(w.DevicesInfo(2)->Name, "");
}
