/*
 * Looks up dialog texts by language and entry number in three layers: words the application
 * customised, a constant built-in table, and English as the last resort. A language passed as
 * msSystem is turned by Resolve into QXCurrentLanguage, which is read from the global settings or
 * mapped from the thread locale's language id. The customised words live in a function-local map
 * guarded by a function-local mutex, and every reader and writer of the map takes that lock. The
 * built-in table is constant and is read without it.
 */
#include "imaging/wordtable.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/system.h"

namespace {

struct BuiltInWord {
  TMsgLanguage lang;
  int entry;
  const char* text;
};

// The built-in words. Languages without an entry of their own use English.
constexpr BuiltInWord kWords[] = {
    {msEnglish, qxwOK, "OK"},
    {msEnglish, qxwCancel, "Cancel"},
    {msEnglish, qxwSelectAcquireDevice, "Select Acquire Device"},
    {msEnglish, qxwSelectAnAcquisitionDevice, "Select an Acquisition Device"},

    {msGerman, qxwOK, "OK"},
    {msGerman, qxwCancel, "Abbrechen"},
    {msGerman, qxwSelectAcquireDevice, "Erfassungsgerät auswählen"},
    {msGerman, qxwSelectAnAcquisitionDevice, "Wählen Sie ein Erfassungsgerät"},

    {msFrench, qxwOK, "OK"},
    {msFrench, qxwCancel, "Annuler"},
    {msFrench, qxwSelectAcquireDevice, "Sélection du périphérique d'acquisition"},
    {msFrench, qxwSelectAnAcquisitionDevice, "Sélectionnez un périphérique d'acquisition"},

    {msItalian, qxwOK, "OK"},
    {msItalian, qxwCancel, "Annulla"},
    {msItalian, qxwSelectAcquireDevice, "Selezione del dispositivo di acquisizione"},
    {msItalian, qxwSelectAnAcquisitionDevice, "Selezionare un dispositivo di acquisizione"},

    {msSpanish, qxwOK, "Aceptar"},
    {msSpanish, qxwCancel, "Cancelar"},
    {msSpanish, qxwSelectAcquireDevice, "Seleccionar dispositivo de adquisición"},
    {msSpanish, qxwSelectAnAcquisitionDevice, "Seleccione un dispositivo de adquisición"},
};

// Primary language ids (Windows LANG_*) and the table's languages.
struct LangIdEntry {
  uint16_t primary;
  TMsgLanguage lang;
};
constexpr LangIdEntry kLangIds[] = {
    {1, msArabic},     {5, msCzech},      {6, msDanish},     {7, msGerman},
    {8, msGreek},      {10, msSpanish},   {11, msFinnish},   {12, msFrench},
    {14, msHungarian}, {16, msItalian},   {17, msJapanese},  {18, msKorean},
    {19, msDutch},     {20, msNorwegian}, {21, msPolish},    {22, msPortuguese},
    {25, msRussian},   {26, msSerbian},   {29, msSwedish},   {31, msTurkish},
    {41, msFarsi},
};
constexpr uint16_t kLangChinese = 4;
constexpr uint16_t kSubLangChineseTraditional = 1;
constexpr uint16_t kSubLangChineseSimplified = 2;

// Function-local statics are initialised once and thread-safely on first use, so the lock and the
// map exist before any caller needs them.
std::mutex& CustomMutex() {
  static std::mutex mu;
  return mu;
}

std::map<std::pair<TMsgLanguage, int>, std::string>& CustomWords() {
  static std::map<std::pair<TMsgLanguage, int>, std::string> words;
  return words;
}

const char* BuiltIn(TMsgLanguage lang, int entry) {
  // A linear scan where the first match wins; a language or entry that is not listed gives null.
  for (const auto& w : kWords)
    if (w.lang == lang && w.entry == entry) return w.text;
  return nullptr;
}

// Customised word, then built-in word of `lang`; false when neither exists.
bool LookUp(TMsgLanguage lang, int entry, std::string& out) {
  {
    // The lock covers only the map lookup; the built-in table is constant and is searched after
    // the lock is released.
    std::lock_guard<std::mutex> lock(CustomMutex());
    auto it = CustomWords().find({lang, entry});
    if (it != CustomWords().end()) {
      out = it->second;
      return true;
    }
  }
  if (const char* w = BuiltIn(lang, entry)) {
    out = w;
    return true;
  }
  return false;
}

TMsgLanguage Resolve(TMsgLanguage lang) { return lang == msSystem ? QXCurrentLanguage() : lang; }

}  // namespace

TMsgLanguage QXLanguageFromLangId(uint16_t langId) {
  // The low ten bits hold the primary id and the upper six the sub-language. For example, 0x0804
  // gives primary 4 and sub 2, so msChinese, and 0x0407 gives primary 7, so msGerman.
  const uint16_t primary = langId & 0x3FF;
  const uint16_t sub = langId >> 10;
  if (primary == kLangChinese) {
    if (sub == kSubLangChineseTraditional) return msChineseTraditionalBig5;
    if (sub == kSubLangChineseSimplified) return msChinese;
    // Chinese with any other sub-language has no table language and falls back to English.
    return msEnglish;
  }
  for (const auto& e : kLangIds)
    if (e.primary == primary) return e.lang;
  return msEnglish;
}

TMsgLanguage QXCurrentLanguage() {
  const TMsgLanguage lang = QXGlobalSettings().MsgLanguage;
  if (lang != msSystem) return lang;
  return QXLanguageFromLangId(qx::GetThreadLocaleLangId());
}

std::string QXWord(int entry) { return QXWordIn(msSystem, entry); }

std::string QXWordIn(TMsgLanguage lang, int entry) {
  lang = Resolve(lang);
  std::string word;
  if (LookUp(lang, entry, word)) return word;
  // English is tried second only when lang is not already English, which avoids running the same
  // lookup twice; this lookup also sees English customised words.
  if (lang != msEnglish && LookUp(msEnglish, entry, word)) return word;
  return {};
}

void QXSetCustomWord(TMsgLanguage lang, int entry, const std::string& word) {
  // msSystem is resolved now, so the word is stored under the concrete language current at this
  // call and does not follow later language changes.
  lang = Resolve(lang);
  std::lock_guard<std::mutex> lock(CustomMutex());
  CustomWords()[{lang, entry}] = word;
}

void QXRemoveCustomWord(TMsgLanguage lang, int entry) {
  lang = Resolve(lang);
  std::lock_guard<std::mutex> lock(CustomMutex());
  CustomWords().erase({lang, entry});
}

void QXClearCustomWords() {
  std::lock_guard<std::mutex> lock(CustomMutex());
  CustomWords().clear();
}
