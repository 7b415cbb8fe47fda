/*
 * Keeps a process-wide table from dome type to maker under one mutex, and registering replaces a
 * type's earlier maker. Making a dome copies the maker under the lock and calls it after the lock
 * is released.
 */
#include "pipeline/dome.h"

#include <map>
#include <mutex>

namespace {

std::mutex g_kindsLock;

std::map<int, dvrDomeMaker>& kinds() {
  static std::map<int, dvrDomeMaker> makers;
  return makers;
}

}  // namespace

dvrDome::~dvrDome() = default;

void dvrRegisterDomeKind(int domeType, dvrDomeMaker maker) {
  std::lock_guard<std::mutex> lock(g_kindsLock);
  kinds()[domeType] = std::move(maker);
}

void dvrUnregisterDomeKind(int domeType) {
  std::lock_guard<std::mutex> lock(g_kindsLock);
  kinds().erase(domeType);
}

std::unique_ptr<dvrDome> dvrMakeDome(int domeType) {
  if (domeType == dvrDOME_NETWORK) return nullptr;
  dvrDomeMaker maker;
  {
    std::lock_guard<std::mutex> lock(g_kindsLock);
    auto found = kinds().find(domeType);
    if (found != kinds().end()) maker = found->second;
  }
  std::unique_ptr<dvrDome> dome = maker ? maker() : nullptr;
  // A maker that returns null still yields a plain dvrDome.
  return dome ? std::move(dome) : std::make_unique<dvrDome>();
}
