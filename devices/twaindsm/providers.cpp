// The DSM's source providers, and the provider of the qxsim virtual sources.
#include <memory>
#include <vector>

#include "devices/sim/twainprofiles.h"
#include "devices/twaindsm/datasource.h"
#include "devices/twaindsm/sanesource.h"
#include "devices/twaindsm/thirdpartysource.h"
#include "devices/twaindsm/virtualsource.h"

namespace qx::twaindsm {
namespace {

SourceEntry EntryOf(const qx::sim::TwainSourceProfile& p) {
  SourceEntry e;
  e.productName = p.productName;
  e.manufacturer = p.manufacturer;
  e.productFamily = p.productFamily;
  e.versionInfo = p.versionInfo;
  e.versionMajor = p.versionMajor;
  e.versionMinor = p.versionMinor;
  e.language = p.language;
  e.country = p.country;
  e.maxConnections = p.maxConnections;
  return e;
}

// The virtual sources: the profiles installed in qxsim at the time of each
// call, so that tests may change them between sessions.
class VirtualProvider final : public SourceProvider {
 public:
  std::vector<SourceEntry> List() override {
    std::vector<SourceEntry> out;
    for (const auto& p : qx::sim::TwainProfiles()) out.push_back(EntryOf(p));
    return out;
  }

  std::unique_ptr<DataSource> Open(const SourceEntry& entry, const TW_IDENTITY& identity,
                                   const OpenContext& context) override {
    auto profile = qx::sim::FindTwainProfile(entry.productName);
    if (!profile) return nullptr;
    return std::make_unique<VirtualSource>(identity, std::move(*profile), context.appWindow, context.appId,
                                           *context.ui, context.onPress);
  }
};

}  // namespace

const std::vector<std::unique_ptr<SourceProvider>>& SourceProviders() {
  static const auto* providers = [] {
    auto* list = new std::vector<std::unique_ptr<SourceProvider>>;
    list->push_back(std::make_unique<VirtualProvider>());
    list->push_back(MakeSaneProvider());
    list->push_back(MakeThirdPartyProvider());
    return list;
  }();
  return *providers;
}

}  // namespace qx::twaindsm
