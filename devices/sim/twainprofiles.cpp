/*
 * Builds the TWAIN capability specs and the default flatbed and feeder profiles, and keeps a
 * registry of source profiles, the default source, the older-protocol switch and open-connection
 * counts under one mutex. A profile's failTriplets and throwOnce lists are not stored with it:
 * Absorb and StoreRules turn them into Fail or Throw rules of the fault machinery, filed under the
 * source's product name, and RulesOf and Shown rebuild the lists from those rules whenever a
 * profile is read. The registry lock is held while calling into the fault machinery, never the
 * other way round. TwainBeforeCall is the per-call path: the machinery decides first, then the
 * source's stored switches are added.
 */
#include "devices/sim/twainprofiles.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "devices/sim/faults.h"
#include "protocol/twain_names.h"

namespace qx::sim {

// ---------------------------------------------------------------------------
// Capability builders
// ---------------------------------------------------------------------------
TwainCapSpec OneValueCap(TW_UINT16 cap, TW_UINT16 itemType, double defaultValue, bool readOnly) {
  TwainCapSpec s;
  s.cap = cap;
  s.itemType = itemType;
  s.container = TWON_ONEVALUE;
  s.defaultValue = defaultValue;
  s.readOnly = readOnly;
  return s;
}

TwainCapSpec BoolCap(TW_UINT16 cap, bool defaultValue, bool readOnly) {
  // A writable boolean lists both values, 0 and 1, as its allowed items; a read-only one gets no
  // items added here.
  TwainCapSpec s = OneValueCap(cap, TWTY_BOOL, defaultValue ? 1.0 : 0.0, readOnly);
  if (!readOnly) s.items = {0.0, 1.0};
  return s;
}

TwainCapSpec EnumCap(TW_UINT16 cap, TW_UINT16 itemType, std::vector<double> items,
                     double defaultValue) {
  TwainCapSpec s;
  s.cap = cap;
  s.itemType = itemType;
  s.container = TWON_ENUMERATION;
  s.items = std::move(items);
  s.defaultValue = defaultValue;
  return s;
}

TwainCapSpec RangeCap(TW_UINT16 cap, TW_UINT16 itemType, double minValue, double maxValue,
                      double stepSize, double defaultValue) {
  TwainCapSpec s;
  s.cap = cap;
  s.itemType = itemType;
  s.container = TWON_RANGE;
  s.minValue = minValue;
  s.maxValue = maxValue;
  s.stepSize = stepSize;
  s.defaultValue = defaultValue;
  return s;
}

TwainCapSpec LimitedCap(TW_UINT16 cap, TW_UINT16 itemType, double minValue, double maxValue,
                        double defaultValue) {
  // A one-value capability bounded by minValue and maxValue rather than by a list of items.
  TwainCapSpec s = OneValueCap(cap, itemType, defaultValue);
  s.minValue = minValue;
  s.maxValue = maxValue;
  return s;
}

// ---------------------------------------------------------------------------
// Profiles
// ---------------------------------------------------------------------------
const TwainCapSpec* TwainSourceProfile::FindCap(TW_UINT16 cap) const {
  for (const auto& c : caps)
    if (c.cap == cap) return &c;
  return nullptr;
}

TwainCapSpec* TwainSourceProfile::FindCap(TW_UINT16 cap) {
  for (auto& c : caps)
    if (c.cap == cap) return &c;
  return nullptr;
}

void TwainSourceProfile::SetCap(TwainCapSpec spec) {
  // Replaces an existing spec in place, keeping its position in caps, or appends a new one.
  if (TwainCapSpec* c = FindCap(spec.cap))
    *c = std::move(spec);
  else
    caps.push_back(std::move(spec));
}

bool TwainSourceProfile::RemoveCap(TW_UINT16 cap) {
  // Removes every spec with this cap; false when there was none.
  auto it = std::remove_if(caps.begin(), caps.end(), [cap](const TwainCapSpec& c) { return c.cap == cap; });
  if (it == caps.end()) return false;
  caps.erase(it, caps.end());
  return true;
}

namespace {

// Capabilities every virtual scanner has.
void AddCommonCaps(TwainSourceProfile& p, std::vector<double> resolutions) {
  p.SetCap(LimitedCap(CAP_XFERCOUNT, TWTY_INT16, -1, 32767, -1));
  p.SetCap(OneValueCap(CAP_SUPPORTEDCAPS, TWTY_UINT16, 0, true));
  // SetCap has just added this spec, so FindCap cannot return null here.
  p.FindCap(CAP_SUPPORTEDCAPS)->container = TWON_ARRAY;  // items filled in by the source
  p.SetCap(EnumCap(ICAP_COMPRESSION, TWTY_UINT16, {TWCP_NONE}, TWCP_NONE));
  p.SetCap(EnumCap(ICAP_PIXELTYPE, TWTY_UINT16, {TWPT_BW, TWPT_GRAY, TWPT_RGB}, TWPT_RGB));
  p.SetCap(EnumCap(ICAP_BITDEPTH, TWTY_UINT16, {1, 8, 16, 24, 48}, 24));
  p.SetCap(EnumCap(ICAP_UNITS, TWTY_UINT16,
                   {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_MILLIMETERS, TWUN_POINTS, TWUN_PIXELS},
                   TWUN_INCHES));
  p.SetCap(EnumCap(ICAP_XFERMECH, TWTY_UINT16, {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY}, TWSX_NATIVE));
  p.SetCap(EnumCap(ICAP_PIXELFLAVOR, TWTY_UINT16, {TWPF_CHOCOLATE, TWPF_VANILLA}, TWPF_CHOCOLATE));
  p.SetCap(EnumCap(ICAP_PLANARCHUNKY, TWTY_UINT16, {TWPC_CHUNKY}, TWPC_CHUNKY));
  // The default 150 has to be one of the listed resolutions; both makers' lists contain it.
  p.SetCap(EnumCap(ICAP_XRESOLUTION, TWTY_FIX32, resolutions, 150));
  p.SetCap(EnumCap(ICAP_YRESOLUTION, TWTY_FIX32, resolutions, 150));
  p.SetCap(OneValueCap(ICAP_XNATIVERESOLUTION, TWTY_FIX32, 600, true));
  p.SetCap(OneValueCap(ICAP_YNATIVERESOLUTION, TWTY_FIX32, 600, true));
  p.SetCap(RangeCap(ICAP_XSCALING, TWTY_FIX32, 0.25, 4.0, 0.25, 1.0));
  p.SetCap(RangeCap(ICAP_YSCALING, TWTY_FIX32, 0.25, 4.0, 0.25, 1.0));
  p.SetCap(RangeCap(ICAP_BRIGHTNESS, TWTY_FIX32, -1000, 1000, 1, 0));
  p.SetCap(RangeCap(ICAP_CONTRAST, TWTY_FIX32, -1000, 1000, 1, 0));
  p.SetCap(RangeCap(ICAP_THRESHOLD, TWTY_FIX32, 0, 255, 1, 128));
  p.SetCap(EnumCap(ICAP_ROTATION, TWTY_FIX32, {0, 90, 180, 270}, 0));
  p.SetCap(LimitedCap(ICAP_GAMMA, TWTY_FIX32, 0.1, 5.0, 2.2));
  // Reads the profile's physical size, so each maker sets physicalWidth and physicalHeight before
  // calling AddCommonCaps.
  p.SetCap(OneValueCap(ICAP_PHYSICALWIDTH, TWTY_FIX32, p.physicalWidth, true));
  p.SetCap(OneValueCap(ICAP_PHYSICALHEIGHT, TWTY_FIX32, p.physicalHeight, true));
  p.SetCap(LimitedCap(ICAP_HIGHLIGHT, TWTY_FIX32, 0, 255, 255));
  p.SetCap(LimitedCap(ICAP_SHADOW, TWTY_FIX32, 0, 255, 0));
  TwainCapSpec filter =
      EnumCap(ICAP_FILTER, TWTY_UINT16, {TWFT_RED, TWFT_GREEN, TWFT_BLUE, TWFT_NONE}, TWFT_NONE);
  // Keeps the four filter values as items but reports them in a one-value container.
  filter.container = TWON_ONEVALUE;
  p.SetCap(filter);
  p.SetCap(EnumCap(ICAP_ORIENTATION, TWTY_UINT16, {TWOR_ROT0, TWOR_ROT90, TWOR_ROT180, TWOR_ROT270},
                   TWOR_ROT0));
  p.SetCap(BoolCap(ICAP_AUTOBRIGHT, false));
  p.SetCap(BoolCap(ICAP_AUTOMATICDESKEW, false));
  p.SetCap(BoolCap(ICAP_AUTOMATICBORDERDETECTION, false));
  p.SetCap(BoolCap(ICAP_AUTOMATICROTATE, false));
  p.SetCap(LimitedCap(ICAP_AUTODISCARDBLANKPAGES, TWTY_INT32, -2, 1 << 24, -2));
  p.SetCap(EnumCap(ICAP_IMAGEFILEFORMAT, TWTY_UINT16, {TWFF_TIFF, TWFF_BMP, TWFF_JFIF, TWFF_PNG},
                   TWFF_BMP));
  p.SetCap(BoolCap(CAP_INDICATORS, true));
  p.SetCap(BoolCap(CAP_DEVICEONLINE, true, true));
  p.SetCap(BoolCap(CAP_AUTOSCAN, false));
  p.SetCap(BoolCap(CAP_UICONTROLLABLE, true, true));
  p.SetCap(BoolCap(CAP_ENABLEDSUIONLY, true, true));
  p.SetCap(BoolCap(CAP_CUSTOMDSDATA, true, true));
  TwainCapSpec caption = OneValueCap(CAP_CAPTION, TWTY_STR255, 0, true);
  p.SetCap(caption);
}

}  // namespace

TwainSourceProfile MakeFlatbedProfile(const std::string& productName) {
  TwainSourceProfile p;
  p.productName = productName;
  p.productFamily = "Virtual Flatbeds";
  p.flatbed = true;
  p.feeder = false;
  p.duplex = false;
  p.physicalWidth = 8.5;
  p.physicalHeight = 11.69;
  AddCommonCaps(p, {75, 100, 150, 200, 300, 600, 1200});
  p.SetCap(EnumCap(ICAP_SUPPORTEDSIZES, TWTY_UINT16, {TWSS_NONE, TWSS_A4, TWSS_USLETTER, TWSS_A5},
                   TWSS_NONE));
  return p;
}

TwainSourceProfile MakeFeederProfile(const std::string& productName, bool duplex) {
  TwainSourceProfile p;
  p.productName = productName;
  p.productFamily = "Virtual Document Feeders";
  p.flatbed = false;
  p.feeder = true;
  p.duplex = duplex;
  p.physicalWidth = 8.5;
  p.physicalHeight = 14.0;
  // Five 11-inch sheets, shorter than the 14-inch physical height.
  p.feederConfig.sheets = 5;
  p.feederConfig.sheetLengths = {11.0};
  AddCommonCaps(p, {100, 150, 200, 300, 600});
  p.SetCap(EnumCap(ICAP_SUPPORTEDSIZES, TWTY_UINT16,
                   {TWSS_NONE, TWSS_A4, TWSS_USLETTER, TWSS_USLEGAL, TWSS_A5}, TWSS_NONE));
  p.SetCap(BoolCap(CAP_FEEDERENABLED, true));
  p.SetCap(BoolCap(CAP_FEEDERLOADED, true, true));
  p.SetCap(BoolCap(CAP_AUTOFEED, true));
  p.SetCap(BoolCap(CAP_PAPERDETECTABLE, true, true));
  p.SetCap(OneValueCap(CAP_DUPLEX, TWTY_UINT16, duplex ? TWDX_1PASSDUPLEX : TWDX_NONE, true));
  // Only a duplex feeder gets a switch to turn duplex on, and it starts off.
  if (duplex) p.SetCap(BoolCap(CAP_DUPLEXENABLED, false));
  p.SetCap(BoolCap(ICAP_UNDEFINEDIMAGESIZE, false));
  return p;
}

std::vector<TwainSourceProfile> DefaultTwainProfiles() {
  return {MakeFlatbedProfile(kVirtualFlatbedName), MakeFeederProfile(kVirtualFeederName, true)};
}

// ---------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------
namespace {

struct Registry {
  std::mutex mu;
  // The profiles as stored keep their failTriplets and throwOnce empty: those
  // live as rules in the fault machinery (see the header).
  std::vector<TwainSourceProfile> profiles = DefaultTwainProfiles();
  std::string defaultSource = kVirtualFlatbedName;
  bool olderProtocol = false;
  // Per device, the id of the rule that stands for its throwOnce switch.
  std::map<std::string, int> throwOnceRule;
  // Open connections per source name; an entry is created at zero on first use by either counting
  // function.
  std::map<std::string, int> connections;

  TwainSourceProfile* Find(const std::string& name) {
    for (auto& p : profiles)
      if (p.productName == name) return &p;
    return nullptr;
  }

  void FixDefault() {
    // When the default names no profile, the first profile becomes the default, or none when the
    // registry is empty.
    if (!Find(defaultSource)) defaultSource = profiles.empty() ? std::string() : profiles.front().productName;
  }
};

Registry& Reg() {
  // Constructed on first use; the language makes that construction thread-safe.
  static Registry r;
  return r;
}

// An empty source stands for the DSM itself, whose rules and counters are filed under
// kTwainDsmDevice.
std::string DeviceOf(const std::string& source) { return source.empty() ? kTwainDsmDevice : source; }

template <size_t N>
std::optional<uint32_t> ValueOfName(const qx::twain::TwainName (&table)[N], const std::string& name) {
  for (const auto& e : table)
    if (name == e.name) return e.value;
  // A name that is not in the table may be 0x followed by hex digits: "0x8001" gives 0x8001, while
  // "0x" alone or trailing characters that are not hex digits give nothing.
  if (name.size() > 2 && name.starts_with("0x")) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(name.c_str() + 2, &end, 16);
    if (*end == '\0') return static_cast<uint32_t>(v);
  }
  return std::nullopt;
}

// The triplet an operation names; none for an operation of another protocol.
std::optional<TwainTriplet> TripletOf(const std::string& operation) {
  // Splits at the first two slashes: "DG_CONTROL/DAT_CAPABILITY/MSG_SET" gives the three names,
  // and a WIA or WPD operation, with no slash, gives nothing.
  const size_t a = operation.find('/');
  const size_t b = a == std::string::npos ? a : operation.find('/', a + 1);
  // b is npos both when there is no slash and when there is only one.
  if (b == std::string::npos) return std::nullopt;
  const auto dg = ValueOfName(qx::twain::kDgNames, operation.substr(0, a));
  const auto dat = ValueOfName(qx::twain::kDatNames, operation.substr(a + 1, b - a - 1));
  const auto msg = ValueOfName(qx::twain::kMsgNames, operation.substr(b + 1));
  // Any part that names no known value makes the whole operation non-TWAIN.
  if (!dg || !dat || !msg) return std::nullopt;
  return TwainTriplet{*dg, static_cast<TW_UINT16>(*dat), static_cast<TW_UINT16>(*msg)};
}

bool IsTwainOperation(const std::string& operation) { return TripletOf(operation).has_value(); }

// Only capability triplets are keyed, by the capability; every other triplet uses key 0, which a
// rule reads as any key.
TW_UINT16 KeyOf(const TwainTriplet& t, TW_UINT16 cap) { return t.dat == DAT_CAPABILITY ? cap : 0; }

FaultRule RuleOf(const std::string& device, const TwainTripletFault& f) {
  FaultRule r;
  r.device = device;
  r.operation = TwainOperation(f.triplet);
  r.key = KeyOf(f.triplet, f.cap);
  // raise makes the triplet throw inside the source instead of answering returnCode and
  // conditionCode.
  r.action = f.raise ? FaultAction::Throw : FaultAction::Fail;
  r.code = f.returnCode;
  r.detail = f.conditionCode;
  r.skip = f.skip;
  r.times = f.times;
  return r;
}

// A device's TWAIN rules as the profile's lists show them.
struct TwainRules {
  std::vector<TwainTripletFault> failTriplets;
  std::optional<TwainTriplet> throwOnce;
  std::vector<int> ids;
};

// Called under the registry lock; HeldFaultRules then takes the machinery lock, the order used
// throughout.
TwainRules RulesOf(const Registry& r, const std::string& device) {
  TwainRules out;
  const auto once = r.throwOnceRule.find(device);
  for (const auto& h : HeldFaultRules()) {
    if (h.rule.device != device) continue;
    // Delay and Lie rules, and rules of other protocols, are not part of the lists, so they are
    // neither shown nor replaced.
    if (h.rule.action != FaultAction::Fail && h.rule.action != FaultAction::Throw) continue;
    const auto t = TripletOf(h.rule.operation);
    if (!t) continue;
    // The ids of every listed rule, the throwOnce one included, so that StoreRules can replace
    // them all.
    out.ids.push_back(h.id);
    // The throwOnce rule is told apart only by its recorded id; once spent it is gone from the
    // machinery and throwOnce reads empty again. Ids only grow, so a stale recorded id never
    // matches a newer rule.
    if (once != r.throwOnceRule.end() && once->second == h.id) {
      out.throwOnce = *t;
      continue;
    }
    TwainTripletFault f;
    f.triplet = *t;
    // Codes are held as int64_t in the rule and narrowed back to TW_UINT16.
    f.returnCode = static_cast<TW_UINT16>(h.rule.code);
    f.conditionCode = static_cast<TW_UINT16>(h.rule.detail);
    f.times = h.rule.times;
    f.cap = static_cast<TW_UINT16>(h.rule.key);
    f.skip = h.rule.skip;
    f.raise = h.rule.action == FaultAction::Throw;
    out.failTriplets.push_back(f);
  }
  return out;
}

// Replaces the device's TWAIN rules (`old`) with the lists given.
void StoreRules(Registry& r, const std::string& device, const std::vector<int>& old,
                const std::vector<TwainTripletFault>& failTriplets, const std::optional<TwainTriplet>& throwOnce) {
  std::vector<FaultRule> add;
  if (throwOnce) {
    // Before the failing rules: a throw wins over an answer.
    FaultRule once;
    once.device = device;
    once.operation = TwainOperation(*throwOnce);
    once.action = FaultAction::Throw;
    once.times = 1;
    add.push_back(once);
  }
  for (const auto& f : failTriplets)
    if (f.times != 0) add.push_back(RuleOf(device, f));  // a fault of no calls never hits
  const std::vector<int> ids = ReplaceFaultRules(old, std::move(add));
  // The ids follow the order of `add`, so front() is the throwOnce rule pushed first.
  if (throwOnce)
    r.throwOnceRule[device] = ids.front();
  else
    r.throwOnceRule.erase(device);
}

// Moves a profile's fault lists into the machinery, replacing its source's rules.
void Absorb(Registry& r, TwainSourceProfile& p) {
  // The old rules are looked up by product name, so for two profiles with one name the later
  // Absorb replaces the earlier one's rules.
  StoreRules(r, p.productName, RulesOf(r, p.productName).ids, p.faults.failTriplets, p.faults.throwOnce);
  // Cleared so that the stored profile keeps its lists empty and the rules stay the only copy.
  p.faults.failTriplets.clear();
  p.faults.throwOnce.reset();
}

// Drops the TWAIN rules of a device.
void DropRules(Registry& r, const std::string& device) { StoreRules(r, device, RulesOf(r, device).ids, {}, {}); }

// A stored profile with its fault lists filled in from the machinery.
TwainSourceProfile Shown(const Registry& r, const TwainSourceProfile& stored) {
  TwainSourceProfile p = stored;
  TwainRules rules = RulesOf(r, p.productName);
  p.faults.failTriplets = std::move(rules.failTriplets);
  p.faults.throwOnce = rules.throwOnce;
  return p;
}

// The operation a settings journal entry is filed under.
std::string SetOperation(TW_UINT16 dat) {
  // A DAT value below 0x0100 is filed under DG_CONTROL, any other under DG_IMAGE; the message is
  // always MSG_SET.
  return TwainOperation({dat < 0x0100 ? TW_UINT32{DG_CONTROL} : TW_UINT32{DG_IMAGE}, dat, MSG_SET});
}

}  // namespace

std::string TwainOperation(const TwainTriplet& triplet) {
  return qx::twain::TripletName(triplet.dg, triplet.dat, triplet.msg);
}

std::vector<TwainSourceProfile> TwainProfiles() {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  std::vector<TwainSourceProfile> out;
  for (const auto& p : r.profiles) out.push_back(Shown(r, p));
  return out;
}

std::optional<TwainSourceProfile> FindTwainProfile(const std::string& productName) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  if (const TwainSourceProfile* p = r.Find(productName)) return Shown(r, *p);
  return std::nullopt;
}

void InstallTwainProfiles(std::vector<TwainSourceProfile> profiles, const std::string& defaultSource) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  // The old profiles' rules are dropped first, so a profile missing from the new set leaves none
  // behind.
  for (const auto& p : r.profiles) DropRules(r, p.productName);
  r.profiles = std::move(profiles);
  for (auto& p : r.profiles) Absorb(r, p);
  // A default that names no installed profile falls back through FixDefault.
  r.defaultSource = defaultSource;
  r.FixDefault();
}

void AddTwainProfile(TwainSourceProfile profile) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  // Absorbed before storing, so the stored copy never carries lists; a profile with an existing
  // name replaces that profile in place.
  Absorb(r, profile);
  if (TwainSourceProfile* p = r.Find(profile.productName))
    *p = std::move(profile);
  else
    r.profiles.push_back(std::move(profile));
  // Gives the registry a default when it was empty.
  r.FixDefault();
}

bool RemoveTwainProfile(const std::string& productName) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  auto it = std::find_if(r.profiles.begin(), r.profiles.end(),
                         [&](const TwainSourceProfile& p) { return p.productName == productName; });
  if (it == r.profiles.end()) return false;
  // Only the first profile of the name is erased, but DropRules removes every listed TWAIN rule
  // filed under the name.
  r.profiles.erase(it);
  DropRules(r, productName);
  r.FixDefault();
  return true;
}

bool UpdateTwainProfile(const std::string& productName,
                        const std::function<void(TwainSourceProfile&)>& edit) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  TwainSourceProfile* p = r.Find(productName);
  if (!p) return false;
  // Captured before edit runs, since the edited copy may carry a new name.
  std::vector<int> old = RulesOf(r, productName).ids;
  TwainSourceProfile edited = Shown(r, *p);
  // edit runs under the registry lock, so it must not call any function of this registry:
  // std::mutex is not recursive.
  edit(edited);
  // A renamed source takes its rules along (and drops any left under the new name).
  const std::string& device = edited.productName;
  if (device != productName) {
    // Collects the rules already filed under the new name, so that they are replaced rather than
    // added to.
    for (int id : RulesOf(r, device).ids) old.push_back(id);
    // The old name's throwOnce id no longer applies once its rules move; StoreRules records the
    // new one under the new name.
    r.throwOnceRule.erase(productName);
  }
  StoreRules(r, device, old, edited.faults.failTriplets, edited.faults.throwOnce);
  edited.faults.failTriplets.clear();
  edited.faults.throwOnce.reset();
  *p = std::move(edited);
  // After a rename the default may name no profile; FixDefault then picks the first profile.
  r.FixDefault();
  return true;
}

void ResetTwainProfiles() {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  // Drops the rules of the current profiles and of the DSM; Delay and Lie rules and rules of other
  // protocols stay.
  for (const auto& p : r.profiles) DropRules(r, p.productName);
  DropRules(r, kTwainDsmDevice);
  r.profiles = DefaultTwainProfiles();
  for (auto& p : r.profiles) Absorb(r, p);
  r.defaultSource = kVirtualFlatbedName;
  r.olderProtocol = false;
  // Forgets the counters and journal entries of TWAIN operations only, judged by the operation
  // name alone, on every device.
  ForgetCalls([](const std::string&, const std::string& operation) { return IsTwainOperation(operation); });
}

void SetTwainDsmOlderProtocol(bool older) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  r.olderProtocol = older;
}

bool TwainDsmOlderProtocol() {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  return r.olderProtocol;
}

std::string DefaultTwainSource() {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  return r.defaultSource;
}

bool SetDefaultTwainSource(const std::string& productName) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  if (!r.Find(productName)) return false;
  r.defaultSource = productName;
  return true;
}

void SetTwainDsmFaults(TwainDsmFaults faults) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  // The DSM has no profile, so its lists exist only as rules under kTwainDsmDevice.
  StoreRules(r, kTwainDsmDevice, RulesOf(r, kTwainDsmDevice).ids, faults.failTriplets, faults.throwOnce);
}

TwainDsmFaults GetTwainDsmFaults() {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  TwainRules rules = RulesOf(r, kTwainDsmDevice);
  return {std::move(rules.failTriplets), rules.throwOnce};
}

int TwainCallCount(const std::string& source, const TwainTriplet& triplet) {
  // Key 0 adds up the calls for every capability of the triplet.
  return CallCount(DeviceOf(source), TwainOperation(triplet));
}

int TwainCallCount(const std::string& source) {
  // Counts every operation of the source, whatever protocol it is filed under.
  return CallCount(DeviceOf(source));
}

void ResetTwainCallCounts() {
  ForgetCalls([](const std::string&, const std::string& operation) { return IsTwainOperation(operation); });
}

std::vector<TwainSetRecord> TwainSetJournal(const std::string& source) {
  std::vector<TwainSetRecord> out;
  for (const auto& e : JournalOf(DeviceOf(source)))
    if (const auto t = TripletOf(e.operation); t && t->msg == MSG_SET && e.operation == SetOperation(t->dat))
      out.push_back({t->dat, static_cast<TW_UINT16>(e.key)});
  return out;
}

void RecordTwainSet(const std::string& source, TwainSetRecord record) {
  // The cap goes into the entry's key, and the detail stays empty.
  Journal({DeviceOf(source), SetOperation(record.dat), record.cap, {}});
}

void TwainConnectionOpened(const std::string& source) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  ++r.connections[source];
}

void TwainConnectionClosed(const std::string& source) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  // Creates the entry at zero first when the source was never opened.
  --r.connections[source];
}

int TwainOpenConnections(const std::string& source) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  auto it = r.connections.find(source);
  // A source never seen counts zero open connections.
  return it == r.connections.end() ? 0 : it->second;
}

TwainCallDecision TwainBeforeCall(const std::string& source, const TwainTriplet& triplet,
                                  TW_UINT16 cap) {
  TwainCallDecision d;
  // Counts the call and consumes one use of the rule that hits it.
  const FaultDecision hit = Decide(DeviceOf(source), TwainOperation(triplet), KeyOf(triplet, cap));
  if (hit.Is(FaultAction::Delay)) {
    std::this_thread::sleep_for(hit.rule->delay);
  } else if (hit.Is(FaultAction::Throw)) {
    d.throwInside = true;  // an exception thrown inside, not an answer
  } else if (hit.Is(FaultAction::Fail)) {
    TwainTripletFault f;
    // The call's own triplet, which names the same operation as the rule that matched.
    f.triplet = triplet;
    f.returnCode = static_cast<TW_UINT16>(hit.rule->code);
    f.conditionCode = static_cast<TW_UINT16>(hit.rule->detail);
    // hit.rule is the copy taken before Decide used up this hit: a rule with times 2 reports 2 on
    // its first hit.
    f.times = hit.rule->times;
    f.cap = static_cast<TW_UINT16>(hit.rule->key);
    f.skip = hit.rule->skip;
    d.fault = f;
  }
  // Calls of the DSM itself have no profile to read switches from.
  if (source.empty()) return d;
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  // The stored profile's lists are empty, since Absorb moved them into rules that Decide answered
  // above; an unknown source leaves switches default-constructed.
  if (const TwainSourceProfile* p = r.Find(source)) d.switches = p->faults;
  return d;
}

}  // namespace qx::sim
