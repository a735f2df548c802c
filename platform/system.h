// Kernel services: dynamic libraries, the system directory, temporary files,
// local files, floating-point exception masking and locale-formatted dates
// and times.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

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

// An open local file (move-only; closed on destruction).
//
// Only regular files are opened. The name is resolved once, by the open
// itself, and the type is checked on the open descriptor: a directory, a
// FIFO, a device or a socket is refused (a FIFO is opened without waiting
// for its other end, so the refusal never blocks). A name that is empty or
// holds a NUL character is refused before anything is opened. Writing never
// truncates or writes into a file that is not regular.
class LocalFile {
 public:
  enum Mode : uint8_t {
    ForReading,  // an existing file
    ForWriting,  // created (mode 0666 less the umask) or truncated
  };

  LocalFile() = default;
  LocalFile(const std::string& path, Mode mode);
  ~LocalFile();
  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&& other) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Why the open failed ("No such file or directory", "not a regular
  // file", ...); empty while open.
  const std::string& ErrorText() const { return error_; }

  // Reads the rest of the file into `data`; false on a read error or when
  // memory runs out (`data` is then unspecified).
  bool ReadAll(std::vector<uint8_t>& data);
  // Reads up to `size` bytes; the count read (0 at the end), -1 on error.
  ptrdiff_t Read(void* buffer, size_t size);
  // Writes all `size` bytes; false on error.
  bool Write(const void* data, size_t size);
  // Closes the file; false when closing reports an error (a delayed write
  // error, for instance). A closed file stays closed.
  bool Close();

 private:
  int fd_ = -1;
  std::string error_;
};

// What the platform raises when a local file cannot be opened or created.
class FileOpenError : public std::runtime_error {
 public:
  // "Cannot open file "<path>": <reason>", or "Cannot create file ..." for
  // a file opened for writing.
  FileOpenError(const std::string& path, LocalFile::Mode mode, const std::string& reason);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Opens `path` as LocalFile does, raising FileOpenError when it cannot.
LocalFile OpenLocalFile(const std::string& path, LocalFile::Mode mode);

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
