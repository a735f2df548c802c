// libFuzzer target for raw device strings and source selection by string,
// against the virtual TWAIN sources of the DSM loaded from disk.
//   fuzz_sourcestr -max_len=64 -dict=tests/fuzz/sourcestr.dict corpus/
//
// The first byte picks what the rest is:
//   0  a string for the parser alone: it gives a record that formats back to
//      a string parsing to the same record, or raises only "Invalid Raw
//      Device String";
//   1  a string for SetSourceByStr and FindSourceByName: a reported
//      selection is a listed source, a refused one changes nothing, and the
//      only exception is "Invalid Raw Device String";
//   2  the name of one more source (up to 33 bytes): every string the
//      listing shows for the sources selects its own source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "acquire/acquireparams.h"
#include "acquire/quorvexio.h"
#include "devices/sim/twainprofiles.h"
#include "imaging/exception.h"

namespace {

std::vector<qx::sim::TwainSourceProfile> BaseProfiles() {
  std::vector<qx::sim::TwainSourceProfile> p;
  for (const char* n : {"Flatbed Scan", "Dual||Pipe Scan", "Trailing|", "A||0||TWN||SCN"})
    p.push_back(qx::sim::MakeFlatbedProfile(n));
  p.push_back(qx::sim::MakeFeederProfile("Feeder|", false));
  return p;
}

// The IO objects live for the whole run: destroying one would unload the DSM,
// whose coverage counters the fuzzer keeps reading.
TQuorvexMIO* gSelect = nullptr;
TQuorvexMIO* gNamed = nullptr;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsInvalidRawDeviceStr(const EQXException& e) {
  return std::strcmp(e.what(), "Invalid Raw Device String") == 0;
}

void FuzzParser(const std::string& s) {
  TQXAcquireSource rec;
  try {
    rec = ParseRawDeviceStr(s);
  } catch (const EQXException& e) {
    Check(IsInvalidRawDeviceStr(e));
    return;
  }
  const std::string text = RawDeviceStr(rec);
  Check(IsRawDeviceStr(text));
  Check(ParseRawDeviceStr(text) == rec);
  // A record with an API came from a string of the raw shape's length.
  if (!rec.IsEmpty()) Check(s.size() >= 12);
}

void FuzzSelection(const std::string& s) {
  TQXAcquireParams& ap = gSelect->AcquireParams();
  TQXTwainParams& tp = gSelect->TwainParams();
  tp.SetSelectedSource(0);
  ap.SetSelectedSourceApi(qxaTwain);
  try {
    const bool selected = ap.SetSourceByStr(s);
    const TQXAcquireSource now = ap.SelectedSource();
    if (selected) {
      // Only TWAIN has sources here.
      Check(now.Api == qxaTwain && now.Location >= 0 && now.Location < tp.SourceCount());
      Check(now.Name == tp.SourceName(now.Location));
    } else if (ap.SelectedSourceApi() == qxaTwain) {
      Check(tp.SelectedSource() == 0);
    }
  } catch (const EQXException& e) {
    Check(IsInvalidRawDeviceStr(e));
    Check(IsRawDeviceStr(s));
    Check(ap.SelectedSourceApi() == qxaTwain && tp.SelectedSource() == 0);
  }
  try {
    const TQXAcquireSource found = ap.FindSourceByName(s);
    if (!IsRawDeviceStr(s) && !found.IsEmpty()) Check(found.Name.size() == s.size());
  } catch (const EQXException& e) {
    Check(IsInvalidRawDeviceStr(e));
  }
}

void FuzzNamedSource(std::string name) {
  // A product name is at most 33 bytes up to the first zero byte; an empty
  // one is not listed.
  name = name.substr(0, std::min(name.find('\0'), size_t{33}));
  std::vector<qx::sim::TwainSourceProfile> profiles = BaseProfiles();
  const bool distinct = !name.empty() && !qx::sim::FindTwainProfile(name);
  if (distinct) profiles.push_back(qx::sim::MakeFlatbedProfile(name));
  qx::sim::InstallTwainProfiles(profiles);
  TQXAcquireParams& ap = gNamed->AcquireParams();
  ap.Refresh({qxaTwain});
  // Both listings hold the same strings, each of which names its own
  // source; selecting the new source by its string (a session with the
  // source, hence only that one) gives that string back.
  TQXStringList ordered, sorted;
  ap.FillListWithSources(ordered, {qxaTwain}, false);
  ap.FillListWithSources(sorted, {}, false);
  Check(ordered.Count() == static_cast<int>(profiles.size()) && sorted.Count() == ordered.Count());
  for (int i = 0; i < ordered.Count(); ++i) {
    const std::string& s = ordered[i];
    Check(sorted.IndexOf(s) >= 0);
    const TQXAcquireSource rec = ParseRawDeviceStr(s);
    Check(rec.Api == qxaTwain && rec.Location == i && rec == ap.TwainSourceRecord(i));
  }
  if (distinct) {
    const std::string& s = ordered[ordered.Count() - 1];
    Check(ap.SetSourceByStr(s));
    Check(RawDeviceStr(ap.SelectedSource()) == s);
  }
  qx::sim::InstallTwainProfiles(BaseProfiles());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qx::sim::InstallTwainProfiles(BaseProfiles());
  gSelect = new TQuorvexMIO;
  gNamed = new TQuorvexMIO;
  Check(gSelect->TwainParams().SourceCount() == static_cast<int32_t>(BaseProfiles().size()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string s(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: FuzzParser(s); break;
    case 1: FuzzSelection(s); break;
    default: FuzzNamedSource(s); break;
  }
  return 0;
}
