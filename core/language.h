// The interface language: one process-wide id of the toolkit's language
// database (0 is the system language) and the message catalogues loaded for it.
//
// Threads: main thread (start-up and the Language command); dvrTr from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class wxMenuItem;

int dvrCurrentLanguage();

// Looks a settings-file word up in the language database: an entry whose
// canonical name or description equals the word (case-insensitive) is taken
// at once, else the first whose canonical name cut at "_" equals it. "default"
// gives 0; no match gives -1.
int dvrFindLanguage(std::string_view word);

// The canonical name ("en_GB") of a language id, 0 answering for the system
// language; empty when the database has no entry.
std::string dvrLanguageCanonicalName(int id);
std::string dvrLanguageDescription(int id);

// The language named by the last "set locale" line in the second half of a
// settings file (the settings writer puts it last); 0 when there is none or it is unknown.
int dvrScanSettingsLanguage(const std::string& settingsFile);

// Makes id the current language and loads the toolkit's own catalogue, then
// "wxstd_tavel", "tavel" and "iso_639" from the languages directory (a
// folder named by the canonical name or by its two-letter code, with or
// without "LC_MESSAGES" below it). Missing catalogues leave their texts
// untranslated; an id the database lacks leaves every text untranslated.
void dvrSwitchLanguage(int id);
// Drops the catalogues (texts then stay as they are written) and the
// translations looked up so far.
void dvrClearTranslations();

// The languages a setup window offers in its "&Language" menu, built when
// the window is made and owned by it: "System language" (id 0) first, then,
// in id order (id 0 answering for the system's language), each language
// with a catalogue "<code>/tavel.mo" under the languages directory (code:
// the canonical name up to its first "_", "fi" for "fi_FI") and English,
// which needs none; each code once, under the first id that has it. At most kMax entries; every language beyond logs
// "[LANG] Cannot declare more languages, limit %d exceeded.".
struct dvrLanguageList {
  static constexpr int kMax = 10;
  struct Entry {
    std::string name;  // the database's description, untranslated ("System language" for id 0)
    int id = 0;
    wxMenuItem* item = nullptr;  // the menu item the setup window made for it
  };
  std::vector<Entry> entries;

  // Scans the language database and the languages directory.
  void build();
  // The entry of an index; null for an index of kMax or more or an entry
  // never filled (empty name).
  const Entry* at(int index) const;
  Entry* at(int index);
};

// The page file of a help topic: "<help>/<folder>/<topic>.html" in the
// first of these folders that has it: the canonical name of the current
// language ("fi_FI"; id 0 answers for the system's language), its language
// code ("fi"), "en_US". Empty when none has it, and for a topic that is
// not a plain name (letters, digits, '_', '-'): no path leaves the folder.
std::string dvrHelpPage(std::string_view topic);

// The translation of a message id in the current catalogues (UTF-8); the
// empty text stays empty.
std::string dvrTr(const char* msgid);

// Marks a text for the catalogue where it is kept untranslated (a table
// entry, a value passed on) and translated later, where it is shown, by
// dvrTr on the variable that holds it. The text itself; the catalogue
// template is extracted with the keywords dvrTr, tr and dvrTrNoop.
constexpr const char* dvrTrNoop(const char* text) { return text; }
