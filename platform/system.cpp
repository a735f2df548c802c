// Kernel services: dynamic libraries, the system directory, temporary files,
// floating-point masking, locale-formatted dates and the locale language id.
#include "platform/system.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cfenv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <locale>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

// Returns the version constant; LibraryFolder also uses this function's address to find the shared
// object that holds the platform code.
extern "C" uint32_t qx_platform_version(void) { return QX_PLATFORM_VERSION; }

namespace qx {
namespace {

// ---- dynamic libraries -----------------------------------------------------

// Modules are numbered like the other handles; the same library loaded twice
// gets the same handle and is closed once per load.
struct LoadedModule {
  // Handle from dlopen; dlopen hands back the same pointer for a library that is already loaded,
  // which is how a second load is recognised.
  void* dl;
  // Number of LoadLibrary calls not yet matched by FreeLibrary; each one stands for a dlopen that
  // FreeLibrary undoes with one dlclose.
  size_t loads;
};
struct ModuleTable {
  std::mutex mu;
  std::map<uintptr_t, LoadedModule> modules;
  // The first handle issued; every new module takes the next value, 8 higher, and ids are not
  // reused after a module is erased.
  uintptr_t nextId = 0x5D0010;
};
ModuleTable& Modules() {
  // Allocated once and never destroyed, so the table stays usable from other static destructors.
  static ModuleTable* t = new ModuleTable;
  return *t;
}

// Per thread, so a failed load on one thread cannot overwrite the message another thread is about
// to read; a successful load clears it.
thread_local std::string t_lastLoadError;

// c_str would silently cut such a name at the NUL, so names holding one are refused instead of
// passed to the C library.
bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// ---- system directory ------------------------------------------------------

std::mutex g_sysDirMu;
// Empty means no override; GetSystemDirectory then falls back to the folder of the platform
// library.
std::string g_sysDirOverride;

std::string LibraryFolder() {
  Dl_info info{};
  // dladdr maps the function's address to the file it was loaded from; failure or no file name
  // yields an empty folder.
  if (!dladdr(reinterpret_cast<void*>(&qx_platform_version), &info) || !info.dli_fname) return {};
  std::error_code ec;
  // A relative dli_fname is resolved against the current directory at the time of the first call.
  std::filesystem::path p = std::filesystem::absolute(info.dli_fname, ec);
  if (ec) return {};
  return p.parent_path().string();
}

// ---- locale language ids ---------------------------------------------------

struct LanguageEntry {
  const char* code;
  uint16_t primary;
  uint16_t defaultSub;
};
// Windows primary language ids, with the sub-language used when the locale
// names no country (SUBLANG_DEFAULT, except Chinese: simplified).
constexpr LanguageEntry kLanguages[] = {
    {"ar", 0x01, 1}, {"bg", 0x02, 1}, {"ca", 0x03, 1}, {"zh", 0x04, 2}, {"cs", 0x05, 1},
    {"da", 0x06, 1}, {"de", 0x07, 1}, {"el", 0x08, 1}, {"en", 0x09, 1}, {"es", 0x0A, 1},
    {"fi", 0x0B, 1}, {"fr", 0x0C, 1}, {"he", 0x0D, 1}, {"hu", 0x0E, 1}, {"is", 0x0F, 1},
    {"it", 0x10, 1}, {"ja", 0x11, 1}, {"ko", 0x12, 1}, {"nl", 0x13, 1}, {"nb", 0x14, 1},
    {"no", 0x14, 1}, {"nn", 0x14, 2}, {"pl", 0x15, 1}, {"pt", 0x16, 1}, {"rm", 0x17, 1},
    {"ro", 0x18, 1}, {"ru", 0x19, 1}, {"hr", 0x1A, 1}, {"sr", 0x1A, 10}, {"bs", 0x1A, 5},
    {"sk", 0x1B, 1}, {"sq", 0x1C, 1}, {"sv", 0x1D, 1}, {"th", 0x1E, 1}, {"tr", 0x1F, 1},
    {"ur", 0x20, 1}, {"id", 0x21, 1}, {"uk", 0x22, 1}, {"be", 0x23, 1}, {"sl", 0x24, 1},
    {"et", 0x25, 1}, {"lv", 0x26, 1}, {"lt", 0x27, 1}, {"fa", 0x29, 1}, {"vi", 0x2A, 1},
    {"hy", 0x2B, 1}, {"eu", 0x2D, 1}, {"mk", 0x2F, 1}, {"af", 0x36, 1}, {"ka", 0x37, 1},
    {"hi", 0x39, 1}, {"ga", 0x3C, 2}, {"ms", 0x3E, 1}, {"kk", 0x3F, 1}, {"sw", 0x41, 1},
};

struct CountryEntry {
  const char* code;  // language_COUNTRY
  uint16_t sub;
};
// Sub-languages that differ from the language's default. Chinese is split by
// script: Taiwan, Hong Kong and Macau use the traditional characters.
constexpr CountryEntry kCountries[] = {
    {"ar_SA", 1},  {"ar_IQ", 2},  {"ar_EG", 3},  {"ar_LY", 4},  {"ar_DZ", 5},  {"ar_MA", 6},
    {"ar_TN", 7},  {"ar_OM", 8},  {"ar_YE", 9},  {"ar_SY", 10}, {"ar_JO", 11}, {"ar_LB", 12},
    {"ar_KW", 13}, {"ar_AE", 14}, {"ar_BH", 15}, {"ar_QA", 16}, {"zh_TW", 1},  {"zh_HK", 1},
    {"zh_MO", 1},  {"zh_CN", 2},  {"zh_SG", 2},  {"de_CH", 2},  {"de_AT", 3},  {"de_LU", 4},
    {"de_LI", 5},  {"en_US", 1},  {"en_GB", 2},  {"en_AU", 3},  {"en_CA", 4},  {"en_NZ", 5},
    {"en_IE", 6},  {"en_ZA", 7},  {"en_IN", 16}, {"es_ES", 3},  {"es_MX", 2},  {"es_CO", 9},
    {"es_AR", 11}, {"es_CL", 13}, {"es_US", 21}, {"fr_BE", 2},  {"fr_CA", 3},  {"fr_CH", 4},
    {"fr_LU", 5},  {"fr_MC", 6},  {"it_CH", 2},  {"nl_BE", 2},  {"pt_BR", 1},  {"pt_PT", 2},
    {"sv_FI", 2},  {"ms_BN", 2},  {"sr_ME", 12}, {"ga_IE", 2},
};

uint16_t DetectLangId() {
  const char* current = std::setlocale(LC_MESSAGES, nullptr);
  std::string name = current ? current : "";
  // Without a setlocale call by the program, the C library reports "C", which maps to 0 and sends
  // the lookup to the environment.
  if (LangIdFromLocaleName(name) == 0) {
    // The program has not chosen a locale: take the user's from the
    // environment, in the C library's order of precedence.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      // The first non-empty variable is taken even if its value maps to nothing; the later ones
      // are then not consulted.
      const char* v = std::getenv(var);
      if (v && *v) {
        name = v;
        break;
      }
    }
  }
  return LangIdFromLocaleName(name);
}

// Negative means no override; a stored LANGID is never negative, since it fits in 16 bits.
std::atomic<int> g_langIdOverride{-1};

std::string FormatTime(std::time_t t, const char* format) {
  std::tm tm{};
  // A time that cannot be converted yields an empty string.
  if (!localtime_r(&t, &tm)) return {};
  std::ostringstream os;
  // Uses the global C++ locale at the time of the call, so a later std::locale::global changes the
  // format.
  os.imbue(std::locale());
  os << std::put_time(&tm, format);
  return os.str();
}

}  // namespace

HMODULE LoadLibrary(const std::string& path) {
  if (path.empty() || HasNul(path)) {
    t_lastLoadError = "invalid library name";
    return nullptr;
  }
  // Clears any pending message so that the dlerror after a failed dlopen reports this call's
  // error.
  dlerror();
  // RTLD_NOW resolves every symbol at load time, so a library with unresolved symbols fails here
  // rather than at its first call.
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    const char* err = dlerror();
    t_lastLoadError = err ? err : "cannot load " + path;
    return nullptr;
  }
  t_lastLoadError.clear();
  auto& t = Modules();
  std::lock_guard lk(t.mu);
  // A library already in the table gets its old handle back and one more load to undo.
  for (auto& [id, m] : t.modules)
    if (m.dl == dl) {
      ++m.loads;
      return reinterpret_cast<HMODULE>(id);
    }
  uintptr_t id = t.nextId;
  t.nextId += 8;
  t.modules.emplace(id, LoadedModule{dl, 1});
  return reinterpret_cast<HMODULE>(id);
}

void* GetProcAddress(HMODULE module, const std::string& name) {
  if (name.empty() || HasNul(name)) return nullptr;
  void* dl;
  {
    auto& t = Modules();
    std::lock_guard lk(t.mu);
    auto it = t.modules.find(reinterpret_cast<uintptr_t>(module));
    if (it == t.modules.end()) return nullptr;
    dl = it->second.dl;
  }
  // The lookup runs outside the lock; only the table access needs it.
  return dlsym(dl, name.c_str());
}

bool FreeLibrary(HMODULE module) {
  void* dl;
  {
    auto& t = Modules();
    std::lock_guard lk(t.mu);
    auto it = t.modules.find(reinterpret_cast<uintptr_t>(module));
    if (it == t.modules.end()) return false;
    dl = it->second.dl;
    // The entry goes when its last load is released, but every call still makes its own dlclose,
    // matching the dlopen of its LoadLibrary.
    if (--it->second.loads == 0) t.modules.erase(it);
  }
  return dlclose(dl) == 0;
}

std::string LastLoadError() { return t_lastLoadError; }

std::string GetSystemDirectory() {
  {
    std::lock_guard lk(g_sysDirMu);
    // The override is read under the lock because SetSystemDirectory may change it from another
    // thread.
    if (!g_sysDirOverride.empty()) return g_sysDirOverride;
  }
  // Computed once, on first use, with thread-safe static initialisation.
  static const std::string folder = LibraryFolder();
  return folder;
}

void SetSystemDirectory(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  std::lock_guard lk(g_sysDirMu);
  g_sysDirOverride = d;
}

std::string GetTempPath() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string CreateTempFile(const std::string& dir, const std::string& prefix,
                           const std::string& extension) {
  if (prefix.find('/') != std::string::npos || extension.find('/') != std::string::npos ||
      HasNul(dir) || HasNul(prefix) || HasNul(extension))
    return {};
  std::string folder = dir.empty() ? GetTempPath() : dir;
  if (folder.back() != '/') folder += '/';
  // For dir "/tmp", prefix "scan" and extension ".bmp" the pattern is "/tmp/scanXXXXXX.bmp";
  // mkostemps replaces the six X and is told that the last 4 characters are a suffix.
  std::string pattern = folder + prefix + "XXXXXX" + extension;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemps creates the file exclusively with mode 0600.
  int fd = mkostemps(name.data(), static_cast<int>(extension.size()), O_CLOEXEC);
  if (fd < 0) return {};
  // Only the name is returned; the empty file stays on disk for the caller to reuse or delete.
  close(fd);
  return name.data();
}

bool DeleteFile(const std::string& path) {
  if (path.empty() || HasNul(path)) return false;
  struct stat st;
  // lstat, not stat: a symbolic link is removed itself and its target is untouched; directories
  // are refused.
  if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return unlink(path.c_str()) == 0;
}

bool FileExists(const std::string& path) {
  if (path.empty() || HasNul(path)) return false;
  struct stat st;
  // stat follows links, so a link to a regular file counts as existing.
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// ---- local files -----------------------------------------------------------

LocalFile::LocalFile(const std::string& path, Mode mode) {
  if (path.empty() || HasNul(path)) {
    error_ = path.empty() ? "empty file name" : "the file name holds a NUL character";
    return;
  }
  // O_NONBLOCK: opening a FIFO must not wait for a writer (or a reader);
  // the type check below refuses it anyway. No O_TRUNC: a file that turns
  // out not to be regular is left as it was.
  const int flags = (mode == ForWriting ? O_WRONLY | O_CREAT : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error_ = std::strerror(errno);
    ::close(fd);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    error_ = S_ISDIR(st.st_mode) ? "a directory, not a regular file" : "not a regular file";
    ::close(fd);
    return;
  }
  // A regular file: ordinary blocking reads and writes from here on.
  const int fl = fcntl(fd, F_GETFL);
  // Truncation happens only here, after the regular-file check, so a refused file is never
  // emptied.
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 ||
      (mode == ForWriting && ftruncate(fd, 0) != 0)) {
    error_ = std::strerror(errno);
    ::close(fd);
    return;
  }
  // fd_ is set only on full success; every earlier return leaves it -1 with error_ explaining why.
  fd_ = fd;
}

LocalFile::~LocalFile() {
  if (fd_ >= 0) ::close(fd_);
}

LocalFile::LocalFile(LocalFile&& other) noexcept : fd_(other.fd_), error_(std::move(other.error_)) {
  other.fd_ = -1;
}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed first; the source is left closed so that its destructor does
    // nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    error_ = std::move(other.error_);
    other.fd_ = -1;
  }
  return *this;
}

ptrdiff_t LocalFile::Read(void* buffer, size_t size) {
  if (fd_ < 0) return -1;
  ssize_t n;
  do {
    n = ::read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool LocalFile::ReadAll(std::vector<uint8_t>& data) {
  if (fd_ < 0) return false;
  data.clear();
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  const off_t pos = lseek(fd_, 0, SEEK_CUR);
  try {
    // The size is a hint: the file may change while it is read.
    if (pos >= 0 && st.st_size > pos) data.reserve(static_cast<size_t>(st.st_size - pos) + 1);
    size_t used = 0;
    for (;;) {
      if (used == data.size())
        data.resize(data.capacity() > used ? data.capacity() : std::max<size_t>(2 * used, 65536));
      const ptrdiff_t n = Read(data.data() + used, data.size() - used);
      if (n < 0) return false;
      if (n == 0) break;
      used += static_cast<size_t>(n);
    }
    data.resize(used);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool LocalFile::Write(const void* data, size_t size) {
  if (fd_ < 0) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  // write may accept fewer bytes than asked, so the rest is written in further rounds until all of
  // it is out.
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool LocalFile::Close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  // Marked closed before the call, so a failing close still leaves the object closed and the
  // destructor does not close again.
  fd_ = -1;
  // Linux releases the descriptor even when close reports an error, so it
  // is never retried.
  return ::close(fd) == 0;
}

FileOpenError::FileOpenError(const std::string& path, LocalFile::Mode mode, const std::string& reason)
    : std::runtime_error(std::string(mode == LocalFile::ForWriting ? "Cannot create file \"" : "Cannot open file \"") +
                         path + "\": " + reason),
      path_(path) {}

LocalFile OpenLocalFile(const std::string& path, LocalFile::Mode mode) {
  LocalFile f(path, mode);
  if (!f.IsOpen()) throw FileOpenError(path, mode, f.ErrorText());
  // The open file is moved out to the caller.
  return f;
}

FpuMaskGuard::FpuMaskGuard() {
  // The header cannot see fenv_t, so the environment is kept as raw bytes; these checks prove the
  // buffer is large and aligned enough.
  static_assert(sizeof(fenv_t) <= sizeof(env_), "FpuMaskGuard::env_ cannot hold fenv_t");
  static_assert(alignof(fenv_t) <= 16, "FpuMaskGuard::env_ is not aligned for fenv_t");
  // Saves the whole environment, clears the flags and masks every exception.
  fenv_t saved;
  // feholdexcept saves the environment, including the flags raised so far, clears those flags and
  // sets non-stop mode.
  feholdexcept(&saved);
  std::memcpy(env_, &saved, sizeof saved);
}

FpuMaskGuard::~FpuMaskGuard() {
  fenv_t saved;
  std::memcpy(&saved, env_, sizeof saved);
  // fesetenv reinstates the saved flags as well, so exception flags raised inside the guarded
  // region are discarded.
  fesetenv(&saved);
}

std::string FormatShortDate(std::time_t t) { return FormatTime(t, "%x"); }
std::string FormatLongTime(std::time_t t) { return FormatTime(t, "%X"); }

uint16_t GetThreadLocaleLangId() {
  int forced = g_langIdOverride.load();
  // An override set by SetThreadLocaleLangId applies to every thread and takes precedence over the
  // detected value.
  if (forced >= 0) return static_cast<uint16_t>(forced);
  // Detected on the first call only; later locale or environment changes are not seen.
  static const uint16_t detected = DetectLangId();
  return detected;
}

void SetThreadLocaleLangId(uint16_t langId) { g_langIdOverride.store(langId); }

uint16_t LangIdFromLocaleName(const std::string& name) {
  // language[_COUNTRY][.codeset][@modifier]; BCP 47's '-' is taken too.
  std::string base = name.substr(0, name.find_first_of(".@"));
  std::string modifier;
  if (auto at = name.find('@'); at != std::string::npos) modifier = name.substr(at + 1);
  auto sep = base.find_first_of("_-");
  std::string lang = base.substr(0, sep);
  std::string country = sep == std::string::npos ? "" : base.substr(sep + 1);
  for (char& c : lang) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const LanguageEntry* language = nullptr;
  for (const auto& l : kLanguages)
    if (lang == l.code) language = &l;
  if (!language) return 0;  // also C, POSIX and the empty name

  uint16_t sub = language->defaultSub;
  if (!country.empty()) {
    std::string key = lang + "_" + country;
    for (const auto& c : kCountries)
      if (key == c.code) sub = c.sub;
  }
  // Serbian with the "@latin" modifier takes a different sub-language, one value for Montenegro
  // and another for every other country.
  if (lang == "sr" && modifier == "latin") sub = country == "ME" ? 11 : 9;
  // "de_AT" gives 0x07 | 3 << 10 = 0x0C07; plain "zh" gives 0x04 | 2 << 10 = 0x0804.
  return static_cast<uint16_t>(language->primary | (sub << 10));
}

}  // namespace qx
