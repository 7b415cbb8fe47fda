// The interface language beyond the lookup by name: the language list the
// setup window offers (which catalogues count, the limit of ten, the
// system's own language), the Language command, the help page lookup and
// its fallbacks, and the recorder's own catalogues loaded from the layout
// the build installs them in.
#include <gtest/gtest.h>
#include <wx/intl.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "tests/support/fixture.h"

namespace {

using LanguageList = dvrEngineTest;
using LanguageCommand = dvrEngineTest;
using HelpPages = dvrEngineTest;
using Catalogues = dvrEngineTest;

// Puts an (empty) file at a path below the base directory, its folders made.
void touch(const dvrTempDir& dir, const std::string& name) {
  // create_directories must run first so that dir.write can make a file such as
  // languages/fi/tavel.mo in folders that do not exist yet.
  const std::filesystem::path path = dir.file(name);
  std::filesystem::create_directories(path.parent_path());
  dir.write(name, "");
}

std::vector<int> ids(const dvrLanguageList& list) {
  std::vector<int> out;
  for (const auto& entry : list.entries) out.push_back(entry.id);
  return out;
}

// dvrFindLanguage answers 0 for the system language and -1 when nothing matches, so a real
// language must come back above 0.
int id(const char* name) {
  const int found = dvrFindLanguage(name);
  EXPECT_GT(found, 0) << name;
  return found;
}

TEST_F(LanguageList, ListsTheLanguagesWithACatalogueUnderTheirCode) {
  const int english = wxLANGUAGE_ENGLISH, finnish = id("fi"), german = id("de");
  struct Case {
    const char* label;
    std::vector<std::string> catalogues;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {"no catalogues: the system language and English only", {}, {0, english}},
      {"a catalogue under the language code", {"fi/tavel.mo"}, {0, english, finnish}},
      {"in id order, whatever the order on disk", {"de/tavel.mo", "fi/tavel.mo"}, {0, english, finnish, german}},
      {"a catalogue under a full canonical name is not looked for", {"fi_FI/tavel.mo"}, {0, english}},
      {"a catalogue of another domain does not count", {"fi/iso_639.mo"}, {0, english}},
      {"a catalogue under LC_MESSAGES is not looked for", {"de/LC_MESSAGES/tavel.mo"}, {0, english}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The languages folder is cleared each round, so catalogues from an earlier case do not leak
    // into the next list.
    std::filesystem::remove_all(dir->file("languages"));
    for (const std::string& file : c.catalogues) touch(*dir, "languages/" + file);
    dvrLanguageList list;
    list.build();
    EXPECT_EQ(ids(list), c.ids);
    ASSERT_FALSE(list.entries.empty());
    // Entry 0 must be the system language under id 0, and English follows without any catalogue;
    // every later name must be the description of its id.
    EXPECT_EQ(list.entries[0].name, "System language");
    for (std::size_t n = 1; n < list.entries.size(); ++n)
      EXPECT_EQ(list.entries[n].name, dvrLanguageDescription(list.entries[n].id));
  }
}

TEST_F(LanguageList, TakesEachCodeOnceUnderItsFirstEntry) {
  touch(*dir, "languages/fi/tavel.mo");
  dvrLanguageList list;
  list.build();
  // "fil" (Filipino) comes before "fi" in the database and is not Finnish.
  ASSERT_EQ(list.entries.size(), 3u);
  EXPECT_EQ(list.entries[2].name, "Finnish");
  EXPECT_EQ(dvrLanguageCanonicalName(list.entries[2].id), "fi");
  // Counting every id whose canonical name starts with "fi" proves the catalogue gave a single
  // entry, under the bare code.
  const auto finnish = std::count_if(list.entries.begin(), list.entries.end(), [](const auto& entry) {
    return dvrLanguageCanonicalName(entry.id).substr(0, 2) == "fi";
  });
  EXPECT_EQ(finnish, 1) << "fi_FI and the other Finnish entries are not listed again";
}

TEST_F(LanguageList, ListsTheSystemLanguageUnderItsOwnNameWithIdZero) {
  const std::string system = dvrLanguageCanonicalName(0);
  // Id 0 has an empty canonical name when the system's locale is not in the database, and then
  // there is no code to put a catalogue under.
  if (system.empty()) GTEST_SKIP() << "the system's language is not in the database";
  // The code is the canonical name up to the underscore, so "fi_FI" gives "fi". A catalogue under
  // it must make the system language appear as id 0 right after the first entry, and never again
  // under its own id.
  const std::string code = system.substr(0, system.find('_'));
  touch(*dir, "languages/" + code + "/tavel.mo");
  dvrLanguageList list;
  list.build();
  ASSERT_GE(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[1].id, 0);
  EXPECT_EQ(list.entries[1].name, dvrLanguageDescription(0));
  for (std::size_t n = 2; n < list.entries.size(); ++n) {
    const std::string other = dvrLanguageCanonicalName(list.entries[n].id);
    EXPECT_NE(other.substr(0, other.find('_')), code) << "listed again under id " << list.entries[n].id;
  }
}

TEST_F(LanguageList, KeepsTheFirstTenAndLogsEachLanguageBeyond) {
  // Twelve catalogues and English: thirteen languages for nine places after "System language".
  for (const char* code : {"fr", "de", "es", "it", "nl", "sv", "da", "fi", "pl", "pt", "cs", "hu"})
    touch(*dir, std::string("languages/") + code + "/tavel.mo");
  dvrLanguageList list;
  std::vector<std::string> logged;
  {
    dvrLogCapture capture;
    list.build();
    logged = capture.lines();
  }
  // kMax counts the "System language" entry too. Of its 10 places, 9 remain for 13 languages, so 4
  // are dropped and each drop writes one log line.
  ASSERT_EQ(list.entries.size(), static_cast<std::size_t>(dvrLanguageList::kMax));
  EXPECT_EQ(logged, std::vector<std::string>(4, "[LANG] Cannot declare more languages, limit 10 exceeded."));
  // The first in id order stay, each under the first id of its code.
  const auto firstIdOf = [](const std::string& code) {
    // The first id below wxLANGUAGE_USER_DEFINED whose code matches is the id a bare code is
    // listed under.
    for (int id = 0; id < wxLANGUAGE_USER_DEFINED; ++id) {
      const std::string name = dvrLanguageCanonicalName(id);
      if (!name.empty() && name.substr(0, name.find('_')) == code) return id;
    }
    return -1;
  };
  std::vector<int> wanted{wxLANGUAGE_ENGLISH};
  for (const char* code : {"fr", "de", "es", "it", "nl", "sv", "da", "fi", "pl", "pt", "cs", "hu"})
    wanted.push_back(firstIdOf(code));
  // Sorting by id, keeping the first kMax - 1 = 9 and putting 0 in front rebuilds the expected
  // list of 10.
  std::sort(wanted.begin(), wanted.end());
  wanted.resize(dvrLanguageList::kMax - 1);
  wanted.insert(wanted.begin(), 0);
  EXPECT_EQ(ids(list), wanted);
}

TEST_F(LanguageList, AnswersNoEntryBeyondTheFilledOnes) {
  dvrLanguageList list;
  list.build();
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_NE(list.at(0), nullptr);
  EXPECT_NE(list.at(1), nullptr);
  for (int index : {-1, 2, dvrLanguageList::kMax, dvrLanguageList::kMax + 1})
    EXPECT_EQ(list.at(index), nullptr) << index;
  // Growing the vector to 12 by hand shows that at() still stops at kMax, not at the vector's
  // size.
  list.entries.resize(12, {"Spare", 1});
  EXPECT_NE(list.at(dvrLanguageList::kMax - 1), nullptr);
  EXPECT_EQ(list.at(dvrLanguageList::kMax), nullptr) << "an index of 10 or more is never an entry";
  list.entries[1].name.clear();
  EXPECT_EQ(list.at(1), nullptr) << "an entry never filled";
}

TEST_F(LanguageCommand, TakesTheIdAsADecimalNumber) {
  // The scope puts the language back to 0, the system language, when the test ends.
  dvrLanguageScope restore(0);
  struct Case {
    const char* line;
    int id;
  };
  const Case cases[] = {
      {"language 299", 299},
      {"Language abc", 0},  // not a number: the system language
      {"language 373", 373},
      {"LANGUAGE 0", 0},
      {"language 100000", 100000},  // no id is refused
  };
  for (const Case& c : cases) {
    // execute answers 1 for a handled line, and the command word is matched in any letter case.
    EXPECT_EQ(console->execute(c.line), 1) << c.line;
    EXPECT_EQ(dvrCurrentLanguage(), c.id) << c.line;
  }
  // An id the database lacks: the settings writer says "default".
  EXPECT_EQ(dvrLanguageCanonicalName(dvrCurrentLanguage()), "");
  EXPECT_NE(dvrSettingsText().find("\nset locale default a b c\n"), std::string::npos);
}

TEST_F(HelpPages, LooksUnderTheLanguageThenItsCodeThenEnglish) {
  // The pages are spread so that each folder (full name, bare code, en, en_US) is the one to
  // answer some topic.
  for (const char* page : {"en_US/mainwindow.html", "en_US/english.html", "fi/mainwindow.html", "fi/code.html",
                           "fi_FI/mainwindow.html", "en/mainwindow.html", "de_DE/mainwindow.html"})
    touch(*dir, std::string("help/") + page);
  const std::string help = dir->file("help") + "/";
  const int finnish = id("fi"), finland = id("fi_FI"), german = id("de"), austria = id("de_AT");
  struct Case {
    int language;
    const char* topic;
    std::string page;
  };
  // The lookup tries the folder of the language's canonical name, then the folder of its code
  // before the underscore, then en_US. An empty string means no page was found.
  const Case cases[] = {
      {finland, "mainwindow", help + "fi_FI/mainwindow.html"},
      {finland, "code", help + "fi/code.html"},  // the language code's folder next
      {finland, "english", help + "en_US/english.html"},
      {finnish, "mainwindow", help + "fi/mainwindow.html"},
      {finnish, "english", help + "en_US/english.html"},
      {german, "mainwindow", help + "en_US/mainwindow.html"},  // "de" has no folder; de_DE is not its
      {austria, "mainwindow", help + "en_US/mainwindow.html"},
      {wxLANGUAGE_ENGLISH, "mainwindow", help + "en/mainwindow.html"},
      {wxLANGUAGE_ENGLISH, "english", help + "en_US/english.html"},
      {finnish, "nothing", ""},
      {finnish, "", ""},
      // A topic names a page of the help folder, never a path out of it.
      {finnish, "../en_US/english", ""},
      {finnish, "../../help/en_US/english", ""},
      {finnish, "en_US/english", ""},
      {finnish, "/etc/passwd", ""},
      {finnish, "..", ""},
  };
  for (const Case& c : cases) {
    // The scope sets the language for this case only and restores the previous one at the end of
    // the loop body.
    dvrLanguageScope language(c.language);
    EXPECT_EQ(dvrHelpPage(c.topic), c.page) << dvrLanguageCanonicalName(c.language) << " " << c.topic;
  }
}

#ifdef TAVEL_LANGUAGES_DIR
// The catalogues the build makes from resources/languages, in the layout it
// installs them in, linked into the base directory as a recorder has them.
class InstalledCatalogues : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    // The installed folder is linked in as base/languages, where the recorder looks for its
    // catalogues.
    std::filesystem::create_directory_symlink(TAVEL_LANGUAGES_DIR, dir->file("languages"));
  }
};

TEST_F(InstalledCatalogues, TranslateTheRecordersTextsAndLanguageNames) {
  struct Case {
    const char* language;
    std::string settings, started, finnish;
  };
  const Case cases[] = {
      {"fi", "Asetukset", "%s (%s) käynnistetty.", "Suomi"},
      {"fi_FI", "Asetukset", "%s (%s) käynnistetty.", "Suomi"},  // found under "fi"
      {"de", "Einstellungen", "%s (%s) gestartet.", "Finnisch"},
      {"de_CH", "Einstellungen", "%s (%s) gestartet.", "Finnisch"},
      {"en", "Settings", "%s (%s) started.", "Finnish"},  // English needs none
  };
  for (const Case& c : cases) {
    // Region variants such as fi_FI and de_CH must fall back to the catalogue under the bare code,
    // while English keeps the source texts.
    dvrLanguageScope language(id(c.language));
    EXPECT_EQ(dvrTr("Settings"), c.settings) << c.language;
    EXPECT_EQ(dvrTr("%s (%s) started."), c.started) << c.language;
    EXPECT_EQ(dvrTr("Finnish"), c.finnish) << c.language << ": the catalogue iso_639";
  }
}

TEST_F(InstalledCatalogues, OfferFinnishAndGermanBesideEnglish) {
  const std::string system = dvrLanguageCanonicalName(0);
  const std::string code = system.substr(0, system.find('_'));
  // A system language of Finnish or German would be listed under id 0 as described by the system
  // entry and not under its own name, so the expected names would not match.
  if (code == "fi" || code == "de") GTEST_SKIP() << "the system's own language " << system << " is listed under id 0";
  dvrLanguageList list;
  list.build();
  std::vector<std::string> names;
  for (const auto& entry : list.entries) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"System language", "English", "Finnish", "German"}));
}
#endif

}  // namespace
