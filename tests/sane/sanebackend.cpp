#include "tests/sane/sanebackend.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace sanetest {
namespace {
std::string g_folder;
}

const std::string& TestBackendEnvironment::Folder() { return g_folder; }

void TestBackendEnvironment::SetUp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qxsane-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  g_folder = tmpl;
  std::ofstream(g_folder + "/dll.conf") << "test\n";
  // Two alike devices; a scan area large enough for US Letter, with no
  // rounding of its corners.
  std::ofstream(g_folder + "/test.conf") << "number_of_devices 2\n"
                                            "geometry_min 0.0\n"
                                            "geometry_max 300.0\n"
                                            "geometry_quant 0.0\n";
  setenv("SANE_CONFIG_DIR", g_folder.c_str(), 1);
  // Keeps the backend in memory when sane_exit lets go of it, so that the
  // leak checker can name it (see main.cpp).
  dlopen(QX_SANE_BACKEND_DIR "/libsane-test.so.1", RTLD_NOW | RTLD_NODELETE);
}

void TestBackendEnvironment::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
}

Direct ScanDirectly(const std::string& device, qx::sane::PixelKind kind, int depth, double dpi, double l, double t,
                    double r, double b, const Fields& extra) {
  Direct d;
  qx::sane::DeviceInfo info;
  EXPECT_TRUE(qx::sane::FindDevice(device, info));
  std::unique_ptr<qx::sane::Device> dev;
  EXPECT_EQ(qx::sane::Device::Open(info, dev), SANE_STATUS_GOOD);
  if (!dev) return d;
  EXPECT_EQ(dev->SetPixels(kind, depth), SANE_STATUS_GOOD);
  EXPECT_EQ(dev->SetResolution(dpi), SANE_STATUS_GOOD);
  EXPECT_EQ(dev->SetAreaMm(l, t, r, b, dpi), SANE_STATUS_GOOD);
  // Twice: an option may become settable only once another one is set.
  for (int round = 0; round < 2; ++round)
    for (const auto& [name, value] : extra) {
      const qx::sane::Option* o = dev->Find(name);
      if (!o || !o->Settable()) continue;
      if (o->type == SANE_TYPE_STRING)
        dev->Set(*o, value);
      else
        dev->Set(*o, value == "yes" ? 1.0 : value == "no" ? 0.0 : std::stod(value));
    }
  EXPECT_EQ(dev->Start(d.params), SANE_STATUS_GOOD);
  EXPECT_EQ(dev->ReadPage(d.params, d.page), SANE_STATUS_GOOD);
  return d;
}

}  // namespace sanetest
