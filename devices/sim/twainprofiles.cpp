#include "devices/sim/twainprofiles.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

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
  if (TwainCapSpec* c = FindCap(spec.cap))
    *c = std::move(spec);
  else
    caps.push_back(std::move(spec));
}

bool TwainSourceProfile::RemoveCap(TW_UINT16 cap) {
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
  p.SetCap(OneValueCap(ICAP_PHYSICALWIDTH, TWTY_FIX32, p.physicalWidth, true));
  p.SetCap(OneValueCap(ICAP_PHYSICALHEIGHT, TWTY_FIX32, p.physicalHeight, true));
  p.SetCap(LimitedCap(ICAP_HIGHLIGHT, TWTY_FIX32, 0, 255, 255));
  p.SetCap(LimitedCap(ICAP_SHADOW, TWTY_FIX32, 0, 255, 0));
  TwainCapSpec filter =
      EnumCap(ICAP_FILTER, TWTY_UINT16, {TWFT_RED, TWFT_GREEN, TWFT_BLUE, TWFT_NONE}, TWFT_NONE);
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
  std::vector<TwainSourceProfile> profiles = DefaultTwainProfiles();
  std::string defaultSource = kVirtualFlatbedName;
  TwainDsmFaults dsmFaults;
  bool olderProtocol = false;
  std::map<std::pair<std::string, TwainTriplet>, int> counts;
  std::map<std::string, int> totals;
  std::map<std::string, std::vector<TwainSetRecord>> journals;
  std::map<std::string, int> connections;

  TwainSourceProfile* Find(const std::string& name) {
    for (auto& p : profiles)
      if (p.productName == name) return &p;
    return nullptr;
  }

  void FixDefault() {
    if (!Find(defaultSource)) defaultSource = profiles.empty() ? std::string() : profiles.front().productName;
  }
};

Registry& Reg() {
  static Registry r;
  return r;
}

bool Matches(const TwainTripletFault& f, const TwainTriplet& t, TW_UINT16 cap) {
  if (f.times == 0 || f.triplet != t) return false;
  return f.cap == 0 || t.dat != DAT_CAPABILITY || f.cap == cap;
}

// Finds the first live fault for the call and consumes one use of it.
std::optional<TwainTripletFault> TakeFault(std::vector<TwainTripletFault>& faults,
                                           const TwainTriplet& t, TW_UINT16 cap) {
  for (auto& f : faults) {
    if (!Matches(f, t, cap)) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    TwainTripletFault hit = f;
    if (f.times > 0) --f.times;
    return hit;
  }
  return std::nullopt;
}

}  // namespace

std::vector<TwainSourceProfile> TwainProfiles() {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  return r.profiles;
}

std::optional<TwainSourceProfile> FindTwainProfile(const std::string& productName) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  if (const TwainSourceProfile* p = r.Find(productName)) return *p;
  return std::nullopt;
}

void InstallTwainProfiles(std::vector<TwainSourceProfile> profiles, const std::string& defaultSource) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  r.profiles = std::move(profiles);
  r.defaultSource = defaultSource;
  r.FixDefault();
}

void AddTwainProfile(TwainSourceProfile profile) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  if (TwainSourceProfile* p = r.Find(profile.productName))
    *p = std::move(profile);
  else
    r.profiles.push_back(std::move(profile));
  r.FixDefault();
}

bool RemoveTwainProfile(const std::string& productName) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  auto it = std::find_if(r.profiles.begin(), r.profiles.end(),
                         [&](const TwainSourceProfile& p) { return p.productName == productName; });
  if (it == r.profiles.end()) return false;
  r.profiles.erase(it);
  r.FixDefault();
  return true;
}

bool UpdateTwainProfile(const std::string& productName,
                        const std::function<void(TwainSourceProfile&)>& edit) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  TwainSourceProfile* p = r.Find(productName);
  if (!p) return false;
  edit(*p);
  r.FixDefault();
  return true;
}

void ResetTwainProfiles() {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  r.profiles = DefaultTwainProfiles();
  r.defaultSource = kVirtualFlatbedName;
  r.dsmFaults = {};
  r.olderProtocol = false;
  r.counts.clear();
  r.totals.clear();
  r.journals.clear();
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
  r.dsmFaults = std::move(faults);
}

TwainDsmFaults GetTwainDsmFaults() {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  return r.dsmFaults;
}

int TwainCallCount(const std::string& source, const TwainTriplet& triplet) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  auto it = r.counts.find({source, triplet});
  return it == r.counts.end() ? 0 : it->second;
}

int TwainCallCount(const std::string& source) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  auto it = r.totals.find(source);
  return it == r.totals.end() ? 0 : it->second;
}

void ResetTwainCallCounts() {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  r.counts.clear();
  r.totals.clear();
  r.journals.clear();
}

std::vector<TwainSetRecord> TwainSetJournal(const std::string& source) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  auto it = r.journals.find(source);
  return it == r.journals.end() ? std::vector<TwainSetRecord>{} : it->second;
}

void RecordTwainSet(const std::string& source, TwainSetRecord record) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  r.journals[source].push_back(record);
}

void TwainConnectionOpened(const std::string& source) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  ++r.connections[source];
}

void TwainConnectionClosed(const std::string& source) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  --r.connections[source];
}

int TwainOpenConnections(const std::string& source) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  auto it = r.connections.find(source);
  return it == r.connections.end() ? 0 : it->second;
}

TwainCallDecision TwainBeforeCall(const std::string& source, const TwainTriplet& triplet,
                                  TW_UINT16 cap) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  ++r.counts[{source, triplet}];
  ++r.totals[source];

  TwainCallDecision d;
  // A fault that raises is an exception thrown inside, not an answer.
  const auto take = [&d, &triplet, cap](std::vector<TwainTripletFault>& faults) {
    d.fault = TakeFault(faults, triplet, cap);
    if (d.fault && d.fault->raise) {
      d.fault.reset();
      d.throwInside = true;
    }
  };
  if (source.empty()) {
    take(r.dsmFaults.failTriplets);
    if (r.dsmFaults.throwOnce && *r.dsmFaults.throwOnce == triplet) {
      r.dsmFaults.throwOnce.reset();
      d.throwInside = true;
    }
    return d;
  }
  TwainSourceProfile* p = r.Find(source);
  if (!p) return d;
  take(p->faults.failTriplets);
  if (p->faults.throwOnce && *p->faults.throwOnce == triplet) {
    p->faults.throwOnce.reset();
    d.throwInside = true;
  }
  d.switches = p->faults;
  return d;
}

}  // namespace qx::sim
