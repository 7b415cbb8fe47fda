/*
 * Resolves numeric path keys through a fixed table of templates. A leading "$", "@" or "~" is
 * expanded, and the result is cached per key under one mutex. Setting the base or program
 * directory clears that cache. Paths of the form "X:..." are mapped under "<base>/drives/X", and
 * "%s" templates build the capture directory and page file paths from them. The file also provides
 * allocation that retries until it succeeds, a file size query, and creation of a directory
 * together with its parents.
 */
#include "core/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "core/log.h"

namespace {

struct PathEntry {
  int key;
  const char* pathTemplate;
};

// Key 107 has an empty template, so it always resolves to the empty text.
constexpr PathEntry kPaths[] = {
    {101, "$"},
    {102, "$/help"},
    {103, "$/Gallery"},
    {104, "$/Layouts"},
    {105, "$/languages"},
    {106, "$"},
    {107, ""},
    {108, "$/resources/images"},
    {109, "$/resources/icons"},
    {110, "$/resources/buttons"},
    {111, "$/resources/sounds"},
    {112, "$/__poll"},
    {114, "%s:/capture"},
    {115, "%s:/capture/tvl%s.tt"},
};

std::mutex g_pathMutex;
std::string g_baseDir;      // guarded by g_pathMutex
std::string g_programDir;   // guarded by g_pathMutex; empty: read from /proc/self/exe
std::map<int, std::string> g_cache;  // guarded by g_pathMutex

std::string slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string programDirectoryLocked() {
  if (!g_programDir.empty()) return g_programDir;
  char buf[4096];
  // readlink writes no terminator, so the returned length n bounds the copy.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // On failure the result is empty, so an "@/x" template becomes "/x".
  if (n <= 0) return "";
  std::string exe = slashes(std::string(buf, static_cast<std::size_t>(n)));
  std::size_t cut = exe.rfind('/');
  // For example, "/a/b/prog" gives "/a/b". A result containing no "/" is returned whole.
  return cut == std::string::npos ? exe : exe.substr(0, cut);
}

std::string expandLocked(const std::string& t) {
  if (t.empty()) return t;
  switch (t[0]) {
    case '$':
      // For example, with base "/srv/rec" the template "$/help" becomes "/srv/rec/help".
      return g_baseDir + t.substr(1);
    case '@':
      return programDirectoryLocked() + t.substr(1);
    case '~': {
      const char* home = std::getenv("HOME");
      return std::string(home ? home : "/") + t.substr(1);
    }
    default:
      return t;
  }
}

}  // namespace

void dvrSetBaseDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  g_baseDir = slashes(dir);
  // Cached entries were expanded with the old base, so they must be dropped.
  g_cache.clear();
}

std::string dvrBaseDirectory() {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  return g_baseDir;
}

void dvrSetProgramDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  g_programDir = slashes(dir);
  g_cache.clear();
}

std::string dvrExpandPath(const std::string& pathTemplate) {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  return expandLocked(pathTemplate);
}

std::string dvrGetPath(int key) {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  auto cached = g_cache.find(key);
  // An empty cached value is expanded again. A "$" template read before any base was set is
  // therefore rebuilt later instead of staying empty.
  if (cached != g_cache.end() && !cached->second.empty()) return cached->second;
  for (const PathEntry& e : kPaths) {
    if (e.key != key) continue;
    std::string path = expandLocked(e.pathTemplate);
    g_cache[key] = path;
    return path;
  }
  return "";
}

std::string dvrDrivePath(const std::string& path) {
  // Anything that is not a letter followed by ":" passes through unchanged, so ordinary Unix paths
  // are never touched.
  if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0]))) return path;
  std::string rest = path.substr(2);
  // "d:capture" gains the missing slash, giving "<base>/drives/D/capture", and a bare "d:" gives
  // "<base>/drives/D".
  if (!rest.empty() && rest.front() != '/') rest.insert(rest.begin(), '/');
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  // This takes the path mutex through dvrBaseDirectory(), because this function itself runs
  // without holding it.
  return dvrBaseDirectory() + "/drives/" + letter + rest;
}

namespace {
// A path template's "%s" places filled in order with the given texts.
std::string fillTemplate(const char* pathTemplate, const std::string& first, const std::string& second = "") {
  std::string out;
  int filled = 0;
  for (const char* p = pathTemplate; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      // The first "%s" receives first, and every later one receives second.
      out += filled++ == 0 ? first : second;
      // Skips the "s" of the placeholder.
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

const char* templateOf(int key) {
  for (const PathEntry& e : kPaths)
    if (e.key == key) return e.pathTemplate;
  return "";
}
}  // namespace

std::string dvrCaptureDirectory(char drive) {
  // For example, drive 'd' gives "d:/capture", which maps to "<base>/drives/D/capture".
  return dvrDrivePath(fillTemplate(templateOf(dvrPATH_CAPTURE), std::string(1, drive)));
}

std::string dvrPageFilePath(char drive, int number) {
  char digits[16];
  // At least four digits: 7 gives "0007" and 12345 gives "12345". Drive 'e' with number 7 maps to
  // "<base>/drives/E/capture/tvl0007.tt".
  std::snprintf(digits, sizeof digits, "%04d", number);
  return dvrDrivePath(fillTemplate(templateOf(dvrPATH_PAGEFILE), std::string(1, drive), digits));
}

std::string dvrIndexDatabasePath() { return dvrCaptureDirectory('d') + "/index.db"; }

void* dvrMustAlloc(const char* caller, std::size_t n) {
  if (n == 0) {
    dvrLogError("[MUSTMALLOC] Trying to allocate 0 bytes! No way! [%s]", caller ? caller : "");
    return nullptr;
  }
  // The loop does not give up: it sleeps 10 ms between failed attempts and returns only once a
  // block is obtained.
  for (;;) {
    if (void* p = std::malloc(n)) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void* dvrMustAllocZeroed(const char* caller, std::size_t n) {
  if (n == 0) return dvrMustAlloc(caller, n);  // logs, null
  for (;;) {
    if (void* p = std::calloc(n, 1)) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void dvrMustFree(const char*, void* block) { std::free(block); }

bool dvrFileSize(const std::string& path, std::int64_t* size) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  if (size) {
    struct stat st {};
    *size = fstat(fileno(f), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
  }
  std::fclose(f);
  return true;
}

bool dvrMakeDirectory(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    // An existing entry that is not a directory counts as failure.
    errno = ENOTDIR;
    return false;
  }
  std::size_t cut = path.find_last_of('/');
  // The parents are made first and their result is ignored; the mkdir below decides the answer.
  // The check cut > 0 keeps a leading "/" from recursing on the empty text.
  if (cut != std::string::npos && cut > 0) dvrMakeDirectory(path.substr(0, cut));
  if (mkdir(path.c_str(), 0777) == 0) return true;
  // The reason mkdir gave (permission, a read-only file system, a missing
  // mount point), unless another made the folder meanwhile.
  const int error = errno;
  // Another thread or process may have created the directory between the first stat and mkdir.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  errno = error;
  return false;
}
