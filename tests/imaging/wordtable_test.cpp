/*
 * Checks the message word table: how a thread locale id maps to a message language, how an
 * explicit MsgLanguage setting overrides that mapping, how lookups fall back to English for
 * missing entries and give empty text for unknown ones, and how custom words sit on top of the
 * built-in table. The fixture records the thread locale when it is built and restores it in
 * TearDown, so tests that switch the locale do not leak that change into later tests.
 */
#include "imaging/wordtable.h"

#include <gtest/gtest.h>

#include "imaging/globalsettings.h"
#include "platform/system.h"
#include "tests/support/support.h"

namespace {

class WordTableTest : public qx::test::ProcessStateTest {
 protected:
  void TearDown() override {
    qx::SetThreadLocaleLangId(savedLangId_);
    ProcessStateTest::TearDown();
  }
  // Set by the default member initialiser, so it holds the locale in force when the fixture object
  // is built, before any test body changes it.
  uint16_t savedLangId_ = qx::GetThreadLocaleLangId();
};

TEST_F(WordTableTest, LanguageIdsMapToTheirLanguage) {
  struct Case {
    uint16_t langId;
    TMsgLanguage lang;
  };
  // Ids with the same low byte share a language whatever the sub-language, as 0x0407 and 0x0807
  // both giving German show. Chinese is the exception: 0x0404 gives the Big5 traditional table and
  // 0x0804 the simplified one, while 0x0C04 and a bare 0x0004 fall back to English, as does any
  // language absent from the table.
  const Case cases[] = {
      {0x0000, msEnglish},                 // unknown locale
      {0x0409, msEnglish},                 // en-US
      {0x0407, msGerman},                  // de-DE
      {0x0807, msGerman},                  // de-CH: any sub-language
      {0x040C, msFrench},   {0x0410, msItalian}, {0x0C0A, msSpanish},
      {0x0401, msArabic},   {0x0405, msCzech},   {0x0406, msDanish},
      {0x0408, msGreek},    {0x040B, msFinnish}, {0x040E, msHungarian},
      {0x0411, msJapanese}, {0x0412, msKorean},  {0x0413, msDutch},
      {0x0414, msNorwegian}, {0x0415, msPolish}, {0x0416, msPortuguese},
      {0x0419, msRussian},  {0x041A, msSerbian}, {0x041D, msSwedish},
      {0x041F, msTurkish},  {0x0429, msFarsi},
      {0x0404, msChineseTraditionalBig5},  // zh-TW, sub-language 1
      {0x0804, msChinese},                 // zh-CN, sub-language 2
      {0x0C04, msEnglish},                 // zh-HK: another Chinese sub-language
      {0x0004, msEnglish},                 // Chinese without sub-language
      {0x0436, msEnglish},                 // Afrikaans: not in the table
      {0x0418, msEnglish},                 // Romanian: not in the table
      {0x0009, msEnglish},
  };
  // The id is streamed in hex on failure so the failing row can be found in the table.
  for (const auto& c : cases)
    EXPECT_EQ(QXLanguageFromLangId(c.langId), c.lang) << std::hex << c.langId;
}

// With no explicit MsgLanguage, the language follows the thread locale: German words for 0x0407,
// and English both for a locale outside the table and for id 0.
TEST_F(WordTableTest, SystemLanguageFollowsTheThreadLocale) {
  qx::SetThreadLocaleLangId(0x0407);
  EXPECT_EQ(QXCurrentLanguage(), msGerman);
  EXPECT_EQ(QXWord(qxwSelectAcquireDevice), "Erfassungsgerät auswählen");
  EXPECT_EQ(QXWord(qxwCancel), "Abbrechen");

  // Switching the locale changes the very next lookup, so the language is not fixed by the first
  // call.
  qx::SetThreadLocaleLangId(0x0436);
  EXPECT_EQ(QXWord(qxwSelectAcquireDevice), "Select Acquire Device");

  qx::SetThreadLocaleLangId(0);
  EXPECT_EQ(QXWord(qxwSelectAnAcquisitionDevice), "Select an Acquisition Device");
}

TEST_F(WordTableTest, ExplicitLanguageWinsOverTheLocale) {
  qx::SetThreadLocaleLangId(0x0407);
  // With a German locale, an explicit Spanish setting still wins, both for QXCurrentLanguage and
  // for the words.
  QXGlobalSettings().MsgLanguage = msSpanish;
  EXPECT_EQ(QXCurrentLanguage(), msSpanish);
  EXPECT_EQ(QXWord(qxwOK), "Aceptar");
  // Setting English pins English rather than returning to the locale, which is why Cancel comes
  // out in English despite the German locale.
  QXGlobalSettings().MsgLanguage = msEnglish;
  EXPECT_EQ(QXWord(qxwCancel), "Cancel");
}

// All four dialog words are checked for the five built-in languages. The second loop rules out a
// translation that is just the English text.
TEST_F(WordTableTest, EveryBuiltInLanguageHasTheDialogWords) {
  for (TMsgLanguage lang : {msEnglish, msGerman, msFrench, msItalian, msSpanish})
    for (int entry : {qxwOK, qxwCancel, qxwSelectAcquireDevice, qxwSelectAnAcquisitionDevice})
      EXPECT_FALSE(QXWordIn(lang, entry).empty()) << lang << " " << entry;
  // The translations are not English copies.
  for (TMsgLanguage lang : {msGerman, msFrench, msItalian, msSpanish})
    EXPECT_NE(QXWordIn(lang, qxwSelectAcquireDevice), QXWordIn(msEnglish, qxwSelectAcquireDevice));
}

TEST_F(WordTableTest, MissingLanguageFallsBackToEnglishAndUnknownEntryIsEmpty) {
  // Japanese and Russian have no entries of their own for these words, so the English text is
  // returned. An entry index outside the table, large or negative, gives an empty string instead
  // of a fallback.
  EXPECT_EQ(QXWordIn(msJapanese, qxwSelectAnAcquisitionDevice), "Select an Acquisition Device");
  EXPECT_EQ(QXWordIn(msRussian, qxwCancel), "Cancel");
  EXPECT_EQ(QXWordIn(msGerman, 99999), "");
  EXPECT_EQ(QXWordIn(msEnglish, -1), "");
}

TEST_F(WordTableTest, CustomWordsOverrideAndCanBeRemoved) {
  // Overrides are kept per language and entry. A German override hides the built-in German word
  // and leaves the French word alone.
  QXSetCustomWord(msGerman, qxwSelectAcquireDevice, "Quelle wählen");
  EXPECT_EQ(QXWordIn(msGerman, qxwSelectAcquireDevice), "Quelle wählen");
  // Other languages keep their words.
  EXPECT_EQ(QXWordIn(msFrench, qxwSelectAcquireDevice), "Sélection du périphérique d'acquisition");

  // A customised English word is what languages without the entry fall
  // back to; languages with a word of their own keep it.
  QXSetCustomWord(msEnglish, qxwCancel, "Close");
  // The English override feeds the fallback. Japanese, lacking its own Cancel, now gets Close,
  // while Italian keeps Annulla.
  EXPECT_EQ(QXWordIn(msJapanese, qxwCancel), "Close");
  EXPECT_EQ(QXWordIn(msItalian, qxwCancel), "Annulla");

  // A customised Japanese word wins over the fallback.
  QXSetCustomWord(msJapanese, qxwCancel, "キャンセル");
  // The lookup order shown here is the language's custom word first, then its built-in word, then
  // the English word including any English override.
  EXPECT_EQ(QXWordIn(msJapanese, qxwCancel), "キャンセル");

  // Removing an override brings back the built-in word, not an empty one.
  QXRemoveCustomWord(msGerman, qxwSelectAcquireDevice);
  EXPECT_EQ(QXWordIn(msGerman, qxwSelectAcquireDevice), "Erfassungsgerät auswählen");

  // msSystem customises the current language.
  qx::SetThreadLocaleLangId(0x0410);
  // With an Italian locale (0x0410), the msSystem override lands under Italian, and the English OK
  // is left as it was.
  QXSetCustomWord(msSystem, qxwOK, "Va bene");
  EXPECT_EQ(QXWordIn(msItalian, qxwOK), "Va bene");
  EXPECT_EQ(QXWordIn(msEnglish, qxwOK), "OK");

  // Clearing drops every override, the English one included, so Japanese falls back to the
  // built-in Cancel again and no custom words outlive the test.
  QXClearCustomWords();
  EXPECT_EQ(QXWordIn(msJapanese, qxwCancel), "Cancel");
}

}  // namespace
