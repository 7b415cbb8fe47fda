#include "core/language.h"

#include <wx/intl.h>
#include <wx/translation.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

namespace {

std::atomic<int> g_language{0};

// The texts translated so far in the current language. A text is looked up
// in the toolkit's catalogues once per language, on whichever thread asks
// first: every lookup there leaves per-thread storage behind that the
// toolkit never frees for threads it did not start, so short-lived threads
// (protocol connections) must not ask it again and again. The exclusive lock
// is also held around the toolkit's lookup and the language switch, so a
// lookup never runs on catalogues being replaced.
std::shared_mutex g_trLock;
std::unordered_map<std::string, std::string> g_trCache;  // guarded by g_trLock
constexpr std::size_t kMaxCachedTexts = 8192;

const wxLanguageInfo* infoFor(int id) {
  if (id < 0 || id >= wxLANGUAGE_USER_DEFINED) return nullptr;
  if (id == wxLANGUAGE_UNKNOWN) return nullptr;
  return wxLocale::GetLanguageInfo(id);
}

}  // namespace

int dvrCurrentLanguage() { return g_language.load(); }

int dvrFindLanguage(std::string_view word) {
  if (dvrEqualNoCase(word, "default")) return 0;
  if (word.empty()) return -1;
  int prefixMatch = -1;
  for (int id = wxLANGUAGE_UNKNOWN + 1; id < wxLANGUAGE_USER_DEFINED; ++id) {
    const wxLanguageInfo* info = wxLocale::GetLanguageInfo(id);
    if (!info) continue;
    std::string canonical = info->CanonicalName.utf8_string();
    if (dvrEqualNoCase(canonical, word) || dvrEqualNoCase(info->Description.utf8_string(), word))
      return id;
    if (prefixMatch < 0) {
      std::string code = canonical.substr(0, canonical.find('_'));
      if (dvrEqualNoCase(code, word)) prefixMatch = id;
    }
  }
  return prefixMatch;
}

std::string dvrLanguageCanonicalName(int id) {
  const wxLanguageInfo* info = infoFor(id);
  return info ? info->CanonicalName.utf8_string() : std::string();
}

std::string dvrLanguageDescription(int id) {
  const wxLanguageInfo* info = infoFor(id);
  return info ? info->Description.utf8_string() : std::string();
}

int dvrScanSettingsLanguage(const std::string& settingsFile) {
  std::int64_t size = 0;
  if (!dvrFileSize(settingsFile, &size)) return 0;
  std::FILE* f = std::fopen(settingsFile.c_str(), "r");
  if (!f) return 0;
  std::fseek(f, static_cast<long>(size / 2), SEEK_SET);
  std::string word;
  char line[255];  // lines of at most 254 characters
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "set locale", 10) != 0) continue;
    // The third blank-separated word.
    char* save = nullptr;
    char* w = strtok_r(line, " \r\n", &save);
    for (int i = 1; w && i < 3; ++i) w = strtok_r(nullptr, " \r\n", &save);
    if (w) word = w;
  }
  std::fclose(f);
  if (word.empty()) return 0;
  int id = dvrFindLanguage(word);
  return id < 0 ? 0 : id;
}

void dvrSwitchLanguage(int id) {
  std::unique_lock<std::shared_mutex> lock(g_trLock);
  g_trCache.clear();
  g_language = id;
  auto* translations = new wxTranslations;
  std::string canonical = dvrLanguageCanonicalName(id);
  if (id == 0)
    translations->SetLanguage(wxLANGUAGE_DEFAULT);
  else if (!canonical.empty())
    translations->SetLanguage(wxString::FromUTF8(canonical));
  wxFileTranslationsLoader::AddCatalogLookupPathPrefix(wxString::FromUTF8(dvrGetPath(dvrPATH_LANGUAGES)));
  wxTranslations::Set(translations);  // deletes the previous one
  // An id the database lacks is no language: its texts stay as written
  // (without a language the toolkit would pick the system's catalogues).
  if (id != 0 && canonical.empty()) return;
  // The toolkit's own texts (stock buttons, standard dialogs) from where the
  // system keeps them, then ours, which take precedence.
  translations->AddStdCatalog();
  translations->AddCatalog("wxstd_tavel");
  translations->AddCatalog("tavel");
  translations->AddCatalog("iso_639");
}

void dvrLanguageList::build() {
  entries.clear();
  entries.push_back({dvrTrNoop("System language"), 0});
  std::set<std::string> taken;
  const std::string directory = dvrGetPath(dvrPATH_LANGUAGES);
  for (int id = 0; id < wxLANGUAGE_USER_DEFINED; ++id) {
    // The language code: the canonical name up to its first "_". (The
    // database has three-letter codes too: "fil" is not "fi".)
    const std::string canonical = dvrLanguageCanonicalName(id);
    const std::string code = canonical.substr(0, canonical.find('_'));
    if (code.empty()) continue;
    if (taken.count(code)) continue;
    const bool wanted = id == wxLANGUAGE_ENGLISH || dvrFileSize(directory + "/" + code + "/tavel.mo");
    if (!wanted) continue;
    taken.insert(code);
    if (static_cast<int>(entries.size()) >= kMax) {
      dvrLogMessage(dvrTr("[LANG] Cannot declare more languages, limit %d exceeded.").c_str(), kMax);
      continue;
    }
    entries.push_back({dvrLanguageDescription(id), id});
  }
}

const dvrLanguageList::Entry* dvrLanguageList::at(int index) const {
  if (index < 0 || index >= kMax || index >= static_cast<int>(entries.size())) return nullptr;
  const Entry& entry = entries[static_cast<std::size_t>(index)];
  return entry.name.empty() ? nullptr : &entry;
}

dvrLanguageList::Entry* dvrLanguageList::at(int index) {
  return const_cast<Entry*>(static_cast<const dvrLanguageList&>(*this).at(index));
}

std::string dvrHelpPage(std::string_view topic) {
  // A topic is a page's name: letters, digits, '_' and '-', never a path.
  if (topic.empty() || !std::all_of(topic.begin(), topic.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
      }))
    return std::string();
  const std::string help = dvrGetPath(dvrPATH_HELP);
  const std::string file = "/" + std::string(topic) + ".html";
  const std::string name = dvrLanguageCanonicalName(dvrCurrentLanguage());
  // The language's own folder ("fi_FI"), then that of its language code
  // ("fi", which is also the name of the database's country-less entry),
  // then the English pages.
  std::vector<std::string> folders;
  if (!name.empty()) folders.push_back(name);
  if (const std::size_t cut = name.find('_'); cut != std::string::npos && cut > 0) folders.push_back(name.substr(0, cut));
  folders.push_back("en_US");
  for (const std::string& folder : folders)
    if (const std::string page = help + "/" + folder + file; dvrFileSize(page)) return page;
  return std::string();
}

void dvrClearTranslations() {
  std::unique_lock<std::shared_mutex> lock(g_trLock);
  g_trCache.clear();
  wxTranslations::Set(nullptr);
}

std::string dvrTr(const char* msgid) {
  // The translation of the empty text is the catalogue's header, never wanted.
  if (!msgid || !msgid[0]) return std::string();
  std::string key(msgid);
  {
    std::shared_lock<std::shared_mutex> lock(g_trLock);
    if (auto it = g_trCache.find(key); it != g_trCache.end()) return it->second;
  }
  std::unique_lock<std::shared_mutex> lock(g_trLock);
  if (auto it = g_trCache.find(key); it != g_trCache.end()) return it->second;
  std::string text = key;
  if (const wxTranslations* translations = wxTranslations::Get()) {
    // Not wxGetTranslation, which keeps a copy of every untranslated text.
    if (const wxString* translated = translations->GetTranslatedString(wxString::FromUTF8(msgid)))
      text = translated->utf8_string();
  }
  if (g_trCache.size() < kMaxCachedTexts) g_trCache.emplace(std::move(key), text);
  return text;
}
