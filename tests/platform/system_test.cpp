/*
 * Exercises the process-level helpers of platform/system.h: dynamic library loading with counted
 * handles, the movable system directory, private temp files, the FPU trap guard, date and time
 * formatting through the global locale, and mapping locale names to language ids. Several tests
 * change process-wide state (global locale, FPU traps, environment variables, the system
 * directory). Each puts that state back before returning, so later tests see what they started
 * with.
 */
#include "platform/system.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <optional>
#include <string>

using namespace qx;

namespace {

TEST(DynamicLibrary, MissingFileIsReportedNotLoaded) {
  // No file of this name is created by the test, so the load must fail and the error text must
  // name the file.
  std::string path = GetTempPath() + "qx-no-such-library.so";
  EXPECT_EQ(LoadLibrary(path), nullptr);
  EXPECT_NE(LastLoadError().find("qx-no-such-library.so"), std::string::npos) << LastLoadError();
  EXPECT_EQ(LoadLibrary(""), nullptr);
  EXPECT_FALSE(LastLoadError().empty());
  // A null handle, or one never returned by LoadLibrary, yields a null symbol and false from
  // FreeLibrary instead of a crash.
  EXPECT_EQ(GetProcAddress(nullptr, "qx_platform_version"), nullptr);
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(0x4242)));
}

TEST(DynamicLibrary, LoadsThePlatformLibraryFromTheSystemDirectory) {
  std::string path = GetSystemDirectory() + "/libqxplatform.so";
  ASSERT_TRUE(FileExists(path)) << path;
  HMODULE m = LoadLibrary(path);
  ASSERT_NE(m, nullptr) << LastLoadError();
  // Loading the same path twice returns one handle and raises its load count to two. The
  // FreeLibrary right after brings the count back to one, so the handle stays usable for the
  // lookups below.
  EXPECT_EQ(LoadLibrary(path), m) << "the same library gives the same handle";
  EXPECT_TRUE(FreeLibrary(m));

  void* sym = GetProcAddress(m, "qx_platform_version");
  ASSERT_NE(sym, nullptr);
  // The symbol resolves to the very address of the qx_platform_version the test was linked
  // against, so the loaded file and the linked-in library are one image.
  EXPECT_EQ(sym, reinterpret_cast<void*>(&qx_platform_version)) << "the very library linked in";
  EXPECT_EQ(reinterpret_cast<uint32_t (*)()>(sym)(), QX_PLATFORM_VERSION);
  EXPECT_EQ(GetProcAddress(m, "qx_no_such_symbol"), nullptr);

  // There were two loads, so this second free drops the count to zero. A third free then fails,
  // and lookups through the dead handle return null.
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_FALSE(FreeLibrary(m)) << "freed as often as loaded";
  EXPECT_EQ(GetProcAddress(m, "qx_platform_version"), nullptr);
}

TEST(SystemDirectory, DefaultsToTheLibraryFolderAndCanBeMoved) {
  std::string def = GetSystemDirectory();
  ASSERT_FALSE(def.empty());
  // The default carries no trailing slash. SetSystemDirectory trims one, and an empty string
  // brings the default back.
  EXPECT_NE(def.back(), '/');
  SetSystemDirectory("/opt/twain/");
  EXPECT_EQ(GetSystemDirectory(), "/opt/twain");
  SetSystemDirectory("");
  EXPECT_EQ(GetSystemDirectory(), def);
}

class TempFiles : public qx::test::ProcessStateTest {
 protected:
  // folder must stay declared before dir, because members are initialized in declaration order and
  // dir reads folder.path().
  qx::test::TempDir folder{"qxplatform-"};
  const std::string dir = folder.path();
};

TEST_F(TempFiles, CreatedUniqueEmptyAndPrivate) {
  EXPECT_EQ(GetTempPath().back(), '/');
  std::string a = CreateTempFile(dir, "qxtw", ".bmp");
  // The same folder given with a trailing slash must yield a name of the same shape with no
  // doubled separator, as the prefix check on dir + "/qxtw" below requires.
  std::string b = CreateTempFile(dir + "/", "qxtw", ".bmp");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  for (const std::string& f : {a, b}) {
    EXPECT_EQ(f.rfind(dir + "/qxtw", 0), 0u) << f;
    EXPECT_EQ(f.substr(f.size() - 4), ".bmp");
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The new file must be a regular, empty file that only its owner may read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_TRUE(FileExists(f));
  }
  EXPECT_TRUE(DeleteFile(a));
  EXPECT_FALSE(FileExists(a));
  // Deleting an already deleted file reports false, and the other file is left alone.
  EXPECT_FALSE(DeleteFile(a));
  EXPECT_TRUE(FileExists(b));
}

TEST_F(TempFiles, BadFoldersAndNamesAreRefused) {
  // A missing folder, or a prefix or suffix holding a path separator, gives an empty string
  // instead of a file outside dir.
  EXPECT_EQ(CreateTempFile(dir + "/missing", "x"), "");
  EXPECT_EQ(CreateTempFile(dir, "../escape"), "");
  EXPECT_EQ(CreateTempFile(dir, "x", "/.bmp"), "");
  // dir is a directory, so FileExists and DeleteFile both refuse it, and it survives.
  EXPECT_FALSE(FileExists(dir)) << "a folder is not a file";
  EXPECT_FALSE(DeleteFile(dir));
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_FALSE(FileExists(""));
}

TEST(FpuMaskGuard, MasksTrapsAndRestoresTheEnvironment) {
  feclearexcept(FE_ALL_EXCEPT);
  // fegetexcept and feenableexcept are glibc extensions. The traps enabled before the test are
  // kept in before and re-enabled at the end.
  int before = fegetexcept();
  feenableexcept(FE_DIVBYZERO | FE_INVALID);
  {
    // Inside the guard's scope every trap is masked, so the division below only sets FE_DIVBYZERO.
    // When the guard is destroyed, the enabled traps come back and the flag raised inside is
    // cleared.
    FpuMaskGuard guard;
    EXPECT_EQ(fegetexcept(), 0);
    volatile double zero = 0.0;
    volatile double r = 1.0 / zero;  // would raise SIGFPE unmasked
    (void)r;
    EXPECT_TRUE(fetestexcept(FE_DIVBYZERO));
  }
  EXPECT_EQ(fegetexcept(), FE_DIVBYZERO | FE_INVALID);
  EXPECT_FALSE(fetestexcept(FE_DIVBYZERO)) << "flags raised inside stay inside";
  fedisableexcept(FE_ALL_EXCEPT);
  feenableexcept(before);
}

// A time facet that shows which conversion it was asked for.
class TaggingTimePut : public std::time_put<char> {
 protected:
  // Writes the conversion letter and the year instead of a real date, so the output shows which
  // conversion a caller asked of the global locale's time_put facet.
  iter_type do_put(iter_type out, std::ios_base&, char, const std::tm* t, char format,
                   char) const override {
    std::string s = std::string("<") + format + ":" + std::to_string(t->tm_year + 1900) + ">";
    return std::copy(s.begin(), s.end(), out);
  }
};

TEST(LocaleFormats, ShortDateAndLongTimeFollowTheGlobalLocale) {
  const std::time_t t = 1700000000;  // November 2023 in every time zone
  std::tm tm{};
  localtime_r(&t, &tm);
  // The classic locale becomes global and the previous one is kept in saved. In the classic locale
  // %x is mm/dd/yy and %X is HH:MM:SS, which the two snprintf calls rebuild from the same local
  // time.
  std::locale saved = std::locale::global(std::locale::classic());
  char date[32], time[32];
  std::snprintf(date, sizeof date, "%02d/%02d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  EXPECT_EQ(FormatShortDate(t), date);
  EXPECT_EQ(FormatLongTime(t), time);

  // The locale takes ownership of the new facet. The expected strings show that FormatShortDate
  // asks for conversion x and FormatLongTime for X.
  std::locale::global(std::locale(std::locale::classic(), new TaggingTimePut));
  EXPECT_EQ(FormatShortDate(t), "<x:2023>");
  EXPECT_EQ(FormatLongTime(t), "<X:2023>");
  std::locale::global(saved);
}

TEST(LocaleLanguage, PosixNamesMapToLanguageIds) {
  struct Case {
    const char* name;
    uint16_t id;
  };
  // The expectations show several rules. Case is ignored (EN_us), a hyphen works as a separator
  // (de-CH), and the codeset after a dot does not change the result (en_US.UTF-8 and EN_us agree).
  // A bare language maps to one fixed id, the @ modifier changes sr_RS, and C, POSIX, empty and
  // unknown names give 0.
  const Case cases[] = {
      {"ar_SA.UTF-8", 0x0401}, {"ar", 0x0401},         {"zh_TW.UTF-8", 0x0404}, {"zh_HK", 0x0404},
      {"zh_CN.GB18030", 0x0804}, {"zh_SG", 0x0804},    {"zh", 0x0804},          {"cs_CZ", 0x0405},
      {"da_DK", 0x0406},       {"de_DE.UTF-8", 0x0407}, {"de_AT@euro", 0x0C07}, {"de-CH", 0x0807},
      {"el_GR", 0x0408},       {"en_US.UTF-8", 0x0409}, {"en", 0x0409},         {"en_GB", 0x0809},
      {"es_ES", 0x0C0A},       {"es_MX", 0x080A},       {"fi_FI", 0x040B},      {"fr_FR", 0x040C},
      {"fr_CA", 0x0C0C},       {"hu_HU", 0x040E},       {"it_IT", 0x0410},      {"ja_JP.eucJP", 0x0411},
      {"ko_KR", 0x0412},       {"nl_NL", 0x0413},       {"nl_BE", 0x0813},      {"nb_NO", 0x0414},
      {"no_NO", 0x0414},       {"nn_NO", 0x0814},       {"pl_PL", 0x0415},      {"pt_BR", 0x0416},
      {"pt_PT", 0x0816},       {"ru_RU.KOI8-R", 0x0419}, {"sr_RS", 0x281A},     {"sr_RS@latin", 0x241A},
      {"sv_SE", 0x041D},       {"tr_TR", 0x041F},       {"fa_IR", 0x0429},      {"EN_us", 0x0409},
      {"C", 0},                {"POSIX", 0},            {"", 0},                {"C.UTF-8", 0},
      {"xx_YY", 0},            {"_", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LangIdFromLocaleName(c.name), c.id) << c.name;
}

TEST(LocaleLanguage, ReadFromTheEnvironmentOnFirstUse) {
  // The threadsafe style re-executes the test binary for each EXPECT_EXIT instead of only forking,
  // so the child inherits none of this process's earlier language lookups.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto saved = [](const char* var) {
    const char* v = std::getenv(var);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto restore = [](const char* var, const std::optional<std::string>& v) {
    if (v)
      setenv(var, v->c_str(), 1);
    else
      unsetenv(var);
  };
  auto lang = saved("LANG"), all = saved("LC_ALL"), messages = saved("LC_MESSAGES");
  // LC_MESSAGES is removed so an inherited value cannot take part in the children's lookups.
  unsetenv("LC_MESSAGES");
  // The child process runs this test anew and reads the language first there.
  setenv("LANG", "de_DE.UTF-8", 1);
  // With both variables set the child must report the nl_BE id, so LC_ALL wins. Once LC_ALL is
  // removed, the child falls back to the de_DE id taken from LANG.
  setenv("LC_ALL", "nl_BE.UTF-8", 1);
  EXPECT_EXIT(std::exit(GetThreadLocaleLangId() == 0x0813 ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
  unsetenv("LC_ALL");
  EXPECT_EXIT(std::exit(GetThreadLocaleLangId() == 0x0407 ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
  restore("LANG", lang);
  restore("LC_ALL", all);
  restore("LC_MESSAGES", messages);

  // An id set explicitly on this thread is what GetThreadLocaleLangId then returns.
  SetThreadLocaleLangId(0x0411);
  EXPECT_EQ(GetThreadLocaleLangId(), 0x0411);
}

}  // namespace
