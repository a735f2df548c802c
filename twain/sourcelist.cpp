// The operations of TQXTwainParams that reach the Data Source Manager: the
// source list, selection, the default source, the capability cache and the
// release of the DSM. This build talks to no DSM: the source list holds only
// what has been stored in it, the default source is the first one, and the
// capability cache keeps the values stored in it.
#include <algorithm>

#include "acquire/quorvexio.h"
#include "twain/twainparams.h"

namespace {

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Trims blanks and control characters at both ends.
std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

void SelectTwainApiOfOwner(qx::TQXComponent* owner) {
  if (TQXAcquireParams* p = AcquireParamsOfOwner(owner)) p->SetSelectedSourceApi(qxaTwain);
}

}  // namespace

void TQXTwainParams::FillSourceList() {
  // No DSM to enumerate: the list stays as it is and is not marked valid.
}

int32_t TQXTwainParams::SourceCount() {
  FillSourceList();
  return static_cast<int32_t>(fSourceListData.size());
}

std::string TQXTwainParams::SourceName(int32_t Index) {
  FillSourceList();
  if (Index < 0 || Index >= static_cast<int32_t>(fSourceListData.size())) return {};
  return TwainIdentityProductName(fSourceListData[static_cast<size_t>(Index)]);
}

void TQXTwainParams::SetSelectedSource(int32_t v) {
  SelectTwainApiOfOwner(fOwner);
  if (v == fSelectedSource) return;
  fSelectedSource = v;
  fCapabilitiesValid = false;
  EnsureCapabilities();
}

int32_t TQXTwainParams::GetDefaultSource() {
  // Without a DSM there is no default name; the empty name matches the first
  // source.
  FillSourceList();
  return fSourceListData.empty() ? -1 : 0;
}

bool TQXTwainParams::SelectSourceByName(const std::string& sn) {
  FillSourceList();
  const std::string S = UpperAscii(sn);
  const int32_t n = static_cast<int32_t>(fSourceListData.size());
  int32_t chosen = -1;
  for (int32_t i = 0; i < n && chosen < 0; ++i)
    if (UpperAscii(Trimmed(SourceName(i))) == S) chosen = i;
  if (chosen < 0) {
    size_t best = 0;
    for (int32_t i = 0; i < n; ++i) {
      const std::string T = UpperAscii(Trimmed(SourceName(i)));
      const size_t a = std::min(T.size(), S.size());
      if (a > best && T.compare(0, a, S, 0, a) == 0) {
        chosen = i;
        best = a;
      }
    }
  }
  if (chosen < 0) return false;
  if (chosen != fSelectedSource) SetSelectedSource(chosen);
  SelectTwainApiOfOwner(fOwner);
  return true;
}

int32_t TQXTwainParams::SourceNameToIndex(const std::string& sName) {
  const int32_t n = SourceCount();
  const std::string key = UpperAscii(sName);
  for (int32_t i = 0; i < n; ++i)
    if (UpperAscii(SourceName(i)) == key) return i;
  return -1;
}

bool TQXTwainParams::GetFromScanner() { return false; }

void TQXTwainParams::Update() {}

bool TQXTwainParams::IsCapabilitySupported(uint16_t cap) { return false; }

void TQXTwainParams::FreeResources() {
  // Nothing was loaded; forget whatever handles are recorded.
  TwainShared = TQXTwainShared{};
}

void TQXTwainParams::EnsureCapabilities() {
  // No source to read: the cache keeps the values stored in it.
}
