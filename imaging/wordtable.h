// The pack's word table: the texts of its dialogs in the supported
// languages.
//
// A word is looked up by entry number. The application may customise any
// entry for any language; a customised word wins over the built-in one. An
// entry the language does not have falls back to the English word (as the
// application customised it, if it did), and an unknown entry gives the
// empty string. Texts are UTF-8.
#pragma once
#include <cstdint>
#include <string>

#include "imaging/globalsettings.h"

// Entries used by the pack's dialogs.
constexpr int qxwOK = 3;
constexpr int qxwCancel = 4;
constexpr int qxwSelectAcquireDevice = 149;
constexpr int qxwSelectAnAcquisitionDevice = 150;

// The language of a Windows language id (primary id in the low ten bits,
// sub-language above). Chinese goes by sub-language; 0 and every unlisted
// language give msEnglish.
TMsgLanguage QXLanguageFromLangId(uint16_t langId);

// The language the word table speaks now: MsgLanguage of the global
// settings, or for msSystem the language of the thread locale the program
// started with (qx::GetThreadLocaleLangId).
TMsgLanguage QXCurrentLanguage();

// Word `entry` in the current language.
std::string QXWord(int entry);
// Word `entry` in `lang` (msSystem: the current language).
std::string QXWordIn(TMsgLanguage lang, int entry);

// Application customisation of the table. msSystem stands for the current
// language at the time of the call. Removing falls back to the built-in
// word again.
void QXSetCustomWord(TMsgLanguage lang, int entry, const std::string& word);
void QXRemoveCustomWord(TMsgLanguage lang, int entry);
void QXClearCustomWords();
