#include "tests/sane/sanebackend.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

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

}  // namespace sanetest
