// Kernel services: dynamic libraries, the system directory, temporary files,
// floating-point exception masking and locale-formatted dates and times.
#pragma once
#include <ctime>
#include <string>

#include "platform/types.h"

namespace qx {

// Dynamic libraries. LoadLibrary returns null when the file is missing or
// cannot be loaded; LastLoadError tells why.
HMODULE LoadLibrary(const std::string& path);
void* GetProcAddress(HMODULE module, const std::string& name);
bool FreeLibrary(HMODULE module);
std::string LastLoadError();

// The folder where the TWAIN DSM library is looked for. Defaults to the folder
// that holds the platform library itself; a setting may move it. The name has
// no trailing '/'. SetSystemDirectory("") restores the default.
std::string GetSystemDirectory();
void SetSystemDirectory(const std::string& dir);

// Temporary files. GetTempPath: $TMPDIR or /tmp, with a trailing '/'.
std::string GetTempPath();
// Creates a new, empty file with a unique name in `dir` (created atomically,
// mode 0600) and returns its full name; empty on failure. `prefix` and
// `extension` (".bmp", or empty) shape the name and may not contain '/'.
// An empty `dir` stands for GetTempPath().
std::string CreateTempFile(const std::string& dir, const std::string& prefix,
                           const std::string& extension = "");
bool DeleteFile(const std::string& path);
bool FileExists(const std::string& path);

// Masks floating-point exceptions (and restores the previous environment on
// destruction) around calls into outside code.
class FpuMaskGuard {
 public:
  FpuMaskGuard();
  ~FpuMaskGuard();
  FpuMaskGuard(const FpuMaskGuard&) = delete;
  FpuMaskGuard& operator=(const FpuMaskGuard&) = delete;

 private:
  alignas(16) unsigned char env_[64];
};

// The locale's short date and long time, from the process's global C++
// locale (std::locale()); tests set it with std::locale::global.
std::string FormatShortDate(std::time_t t);
std::string FormatLongTime(std::time_t t);

// Primary and sub-language ids (Windows LANGID layout: primary | sub << 10)
// of the locale the program started with; 0 when unknown. Read once, on first
// use, from the C library's LC_MESSAGES locale when the program has set one,
// otherwise from LC_ALL, LC_MESSAGES and LANG of the environment. Tests can
// override it.
uint16_t GetThreadLocaleLangId();
void SetThreadLocaleLangId(uint16_t langId);
// Maps a POSIX locale name ("de_DE.UTF-8", "zh_TW", "C") to a LANGID.
uint16_t LangIdFromLocaleName(const std::string& name);

}  // namespace qx

// Version of the platform library (major << 16 | minor << 8 | patch),
// exported with C linkage so that a loader can find it by name.
constexpr uint32_t QX_PLATFORM_VERSION = 0x000100;
extern "C" uint32_t qx_platform_version(void);
