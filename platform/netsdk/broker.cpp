// The simulated data broker behind netsdk.h: brokers, their connections and
// the connection threads, and the model list.
//
// Objects: a Broker holds its callbacks (fixed at DataBroker_Initial) and
// the handles of its live connections; a Connection holds a shared_ptr to
// its broker, its options and its session state. Both live in handle tables
// (sim_handles.h); a thread that found one works on its own shared_ptr.
//
// A connection's thread runs runSession with a copy of the options, from
// Connect until it is told to stop or ends on its own (failed, lost). Every
// path that takes a connection out of its table (DeleteConnection, Release)
// joins that thread first, so the thread never outlives its Connection.
//
// Locks, taken in this order:
//   Broker::mutex          released flag and the connection list;
//   HandleTable locks      only around the table's own map;
//   Connection::control    serialises Connect, Disconnect and deletion by
//                          other threads than the connection's; held while
//                          joining the connection's thread, which never
//                          takes it;
//   Connection::mutex      the options and the session state; its condition
//                          variable wakes WaitForConnection and the thread's
//                          waits. Never held during a callback.
// The connection log has a lock of its own, taken last.
//
// The connection's own thread is told apart by a thread-local pointer: from
// inside its callbacks Disconnect only flags the stop (it cannot join
// itself), and Connect, DeleteConnection and Release of its broker refuse.
#include "platform/netsdk/netsdk.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/netsdk/sim_control.h"
#include "platform/netsdk/sim_handles.h"
#include "platform/netsdk/sim_stream.h"

namespace {

using namespace netsdksim;
using Clock = std::chrono::steady_clock;

constexpr unsigned kMaxConnections = 1024;
constexpr unsigned kMaxInput = 255;
constexpr unsigned kMaxPort = 65535;
constexpr unsigned kDefaultPort = 80;
constexpr std::uint32_t kKeyInterval = 25;
// An audio packet follows every fifth video packet.
constexpr std::uint32_t kAudioEvery = 5;
constexpr int kDefaultRate = 25;
constexpr int kMaxRate = 1000;
constexpr int kDefaultDelayMs = 20;
constexpr int kMaxDelayMs = 60000;
constexpr Size kDefaultSize = {352, 288};
constexpr unsigned kKnownMedia = NETSDK_MEDIA_VIDEO | NETSDK_MEDIA_AUDIO;

const char* const kDefaultModels[] = {"IP7137-VVTK", "IP7139-VVTK-R2", "VS7100-VVTK",
                                      "GENERIC-RTSP", "MJPEG-ONLY"};

bool versionAccepted(unsigned version) { return version >> 16 == NETSDK_VERSION >> 16; }

struct Broker {
  NETSDK_STATUS_CALLBACK status = nullptr;
  NETSDK_DATA_CALLBACK data = nullptr;
  unsigned mediaMask = 0;
  void* context = nullptr;
  unsigned maxConnections = 0;

  std::mutex mutex;
  bool released = false;
  std::vector<HandleValue> connections;
};

// The options as copied by SetConnectionOptions.
struct Settings {
  unsigned channel = 1;
  unsigned videoChannel = 1;
  unsigned audioChannel = 1;
  unsigned port = kDefaultPort;
  unsigned protocol = NETSDK_PROTOCOL_TCP;
  unsigned mediaMask = 0;
  std::string model, host, user, password;
};

enum class Phase { Idle, Connecting, Connected, Failed, Lost };

struct Connection {
  HandleValue handle = 0;
  std::shared_ptr<Broker> broker;

  std::mutex control;
  std::thread thread;  // under `control`

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Settings> settings;
  Phase phase = Phase::Idle;
  bool stop = false;
  bool forceKey = false;
  bool deleted = false;
  // The settings of the session last started, and whether its "connect"
  // line still waits for its "disconnect" line.
  Settings session;
  bool logOpen = false;
};

thread_local const Connection* tOwnConnection = nullptr;

HandleTable<Broker>& brokers() {
  static HandleTable<Broker> table;
  return table;
}

HandleTable<Connection>& connections() {
  static HandleTable<Connection> table;
  return table;
}

// ------------------------------------------------------------ control folder

std::string controlFile(const char* name) { return controlFolder() + "/" + name; }

void logEvent(const char* event, const Settings& s) {
  static std::mutex logMutex;
  const std::string line = std::string(event) + " host=" + s.host + " port=" + std::to_string(s.port) +
                           " channel=" + std::to_string(s.channel) + " model=" + s.model +
                           " user=" + s.user;
  std::lock_guard<std::mutex> lock(logMutex);
  appendLine(controlFile("connections.log"), line);
}

std::vector<std::string> modelList() {
  if (std::optional<std::vector<std::string>> lines = readLines(controlFile("models"))) return *lines;
  return {std::begin(kDefaultModels), std::end(kDefaultModels)};
}

bool modelKnown(const std::string& model) {
  const std::vector<std::string> models = modelList();
  return !model.empty() && std::find(models.begin(), models.end(), model) != models.end();
}

// ------------------------------------------------------------ the session thread

bool stopped(Connection& c) {
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.stop;
}

// Moves the session to `phase` unless it was told to stop; answers whether it did.
bool enter(Connection& c, Phase phase) {
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.stop) return false;
  c.phase = phase;
  c.changed.notify_all();
  return true;
}

// Waits until `until` or a stop; answers whether the session goes on.
bool pause(Connection& c, Clock::time_point until) {
  std::unique_lock<std::mutex> lock(c.mutex);
  return !c.changed.wait_until(lock, until, [&] { return c.stop; });
}

// The session of one Connect: the callbacks run here. Each runs only when
// no stop has been asked for, and the stop is looked at again after it, so
// that a Disconnect from inside a callback ends the session right there.
void runSession(Connection& c, const Settings s) {
  tOwnConnection = &c;
  const Broker& broker = *c.broker;
  const auto report = [&](unsigned status) {
    if (stopped(c)) return false;
    if (broker.status)
      broker.status(broker.context, toHandle(c.handle), status, const_cast<char*>(s.host.c_str()), nullptr);
    return !stopped(c);
  };
  const auto deliver = [&](const NETSDK_PACKET& packet) {
    if (stopped(c)) return false;
    broker.data(broker.context, s.channel, packet.kind, &packet);
    return !stopped(c);
  };

  if (!report(NETSDK_STATUS_CONNECTING)) return;
  const int delayMs = readInt(controlFile("delay"), kDefaultDelayMs, 0, kMaxDelayMs);
  if (!pause(c, Clock::now() + std::chrono::milliseconds(delayMs))) return;
  if (listed(controlFile("unreachable"), s.host)) {
    if (!enter(c, Phase::Failed)) return;
    logEvent("failed", s);
    report(NETSDK_STATUS_FAILED);
    return;
  }
  if (!enter(c, Phase::Connected) || !report(NETSDK_STATUS_CONNECTED)) return;

  const unsigned media = broker.mediaMask & (s.mediaMask ? s.mediaMask : kKnownMedia);
  std::uint32_t videoSequence = 0;
  std::uint32_t audioSequence = 0;
  std::uint32_t sinceKey = 0;
  Size lastSize;
  std::vector<std::uint8_t> bytes;
  Clock::time_point next = Clock::now();
  for (;;) {
    const std::string folder = controlFolder();
    const int rate = readInt(folder + "/rate", kDefaultRate, 1, kMaxRate);
    const Clock::duration period = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / rate;
    next += period;
    // Fallen behind (a slow callback, a busy machine): go on from now
    // rather than deliver a burst.
    if (const Clock::time_point now = Clock::now(); next + period < now) next = now;
    if (!pause(c, next)) return;
    if (listed(folder + "/unreachable", s.host)) {
      if (!enter(c, Phase::Lost)) return;
      logEvent("lost", s);
      report(NETSDK_STATUS_DISCONNECTED);
      return;
    }
    if (listed(folder + "/stall", s.host)) continue;

    const Size size = readSize(folder + "/size", kDefaultSize);
    FrameInfo frame;
    frame.kind = kKindMpeg4;
    frame.input = s.videoChannel;
    frame.width = size.width;
    frame.height = size.height;
    frame.sequence = videoSequence++;
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      frame.key = c.forceKey || frame.sequence == 0 || sinceKey >= kKeyInterval ||
                  size.width != lastSize.width || size.height != lastSize.height;
      c.forceKey = false;
    }
    sinceKey = frame.key ? 1 : sinceKey + 1;
    lastSize = size;
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    frame.seconds = static_cast<std::uint32_t>(wall / 1000);
    frame.milliseconds = static_cast<unsigned>(wall % 1000);

    NETSDK_PACKET packet{};
    if (media & NETSDK_MEDIA_VIDEO) {
      encodeFrame(frame, bytes);
      packet.kind = frame.kind;
      packet.data = bytes.data();
      packet.size = static_cast<unsigned>(bytes.size());
      packet.width = frame.width;
      packet.height = frame.height;
      packet.keyFrame = frame.key ? 1 : 0;
      packet.seconds = frame.seconds;
      packet.milliseconds = frame.milliseconds;
      packet.sequence = frame.sequence;
      if (!deliver(packet)) return;
    }
    if ((media & NETSDK_MEDIA_AUDIO) && videoSequence % kAudioEvery == 0) {
      FrameInfo audio = frame;
      audio.kind = kKindAudio;
      audio.key = false;
      audio.input = s.audioChannel;
      audio.width = audio.height = 0;
      audio.sequence = audioSequence++;
      encodeFrame(audio, bytes);
      packet = NETSDK_PACKET{};
      packet.kind = audio.kind;
      packet.data = bytes.data();
      packet.size = static_cast<unsigned>(bytes.size());
      packet.seconds = audio.seconds;
      packet.milliseconds = audio.milliseconds;
      packet.sequence = audio.sequence;
      if (!deliver(packet)) return;
    }
  }
}

// ------------------------------------------------------------ ending sessions

// Writes the "disconnect" line of the session last started, once.
void closeLog(Connection& c) {
  Settings session;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.logOpen) return;
    c.logOpen = false;
    session = c.session;
  }
  logEvent("disconnect", session);
}

// Ends the session from another thread than the connection's own (with
// `control` held): stops it and waits for its thread.
void endSession(Connection& c) {
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.stop = true;
    c.changed.notify_all();
  }
  if (c.thread.joinable()) c.thread.join();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.phase = Phase::Idle;
  }
  closeLog(c);
}

// Ends the session from inside one of its callbacks: flags the stop, which
// the thread looks at when the callback returns.
void stopFromInside(Connection& c) {
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.stop = true;
    c.phase = Phase::Idle;
    c.changed.notify_all();
  }
  closeLog(c);
}

// Ends the connection for good; it is out of its table already.
void shutDown(Connection& c) {
  std::lock_guard<std::mutex> control(c.control);
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.deleted = true;
  }
  endSession(c);
}

// ------------------------------------------------------------ model lists

struct NameLists {
  std::mutex mutex;
  std::unordered_map<char**, unsigned> live;  // the lists given out, with their counts
};

NameLists& nameLists() {
  static NameLists lists;
  return lists;
}

void freeNames(char** names, unsigned count) {
  for (unsigned i = 0; i < count; ++i) std::free(names[i]);
  std::free(names);
}

}  // namespace

extern "C" {

int DataBroker_Initial(NETSDK_HANDLE* out, unsigned maxConnections, NETSDK_STATUS_CALLBACK status,
                       NETSDK_DATA_CALLBACK data, unsigned mediaMask, void* context, unsigned version) {
  if (!out || !data) return NETSDK_ERROR_ARGUMENT;
  if (!versionAccepted(version)) return NETSDK_ERROR_VERSION;
  if (maxConnections == 0 || maxConnections > kMaxConnections || !(mediaMask & kKnownMedia))
    return NETSDK_ERROR_ARGUMENT;
  auto broker = std::make_shared<Broker>();
  broker->status = status;
  broker->data = data;
  broker->mediaMask = mediaMask & kKnownMedia;
  broker->context = context;
  broker->maxConnections = maxConnections;
  const HandleValue handle = nextHandleValue();
  brokers().add(handle, std::move(broker));
  *out = toHandle(handle);
  return NETSDK_OK;
}

int DataBroker_Release(NETSDK_HANDLE* handle) {
  if (!handle) return NETSDK_ERROR_ARGUMENT;
  const std::shared_ptr<Broker> broker = brokers().find(*handle);
  if (!broker) return NETSDK_ERROR_HANDLE;
  if (tOwnConnection && tOwnConnection->broker == broker) return NETSDK_ERROR_STATE;
  if (!brokers().remove(*handle)) return NETSDK_ERROR_HANDLE;  // released by another thread meanwhile
  std::vector<HandleValue> handles;
  {
    std::lock_guard<std::mutex> lock(broker->mutex);
    broker->released = true;
    handles.swap(broker->connections);
  }
  std::vector<std::shared_ptr<Connection>> doomed;
  for (HandleValue h : handles)
    if (std::shared_ptr<Connection> c = connections().remove(toHandle(h))) doomed.push_back(std::move(c));
  for (const std::shared_ptr<Connection>& c : doomed) shutDown(*c);
  *handle = nullptr;
  return NETSDK_OK;
}

int DataBroker_CreateConnection(NETSDK_HANDLE handle, NETSDK_HANDLE* out) {
  if (!out) return NETSDK_ERROR_ARGUMENT;
  const std::shared_ptr<Broker> broker = brokers().find(handle);
  if (!broker) return NETSDK_ERROR_HANDLE;
  const HandleValue value = nextHandleValue();
  auto c = std::make_shared<Connection>();
  c->broker = broker;
  c->handle = value;
  std::lock_guard<std::mutex> lock(broker->mutex);
  if (broker->released) return NETSDK_ERROR_HANDLE;
  if (broker->connections.size() >= broker->maxConnections) return NETSDK_ERROR_LIMIT;
  broker->connections.push_back(value);
  connections().add(value, std::move(c));
  *out = toHandle(value);
  return NETSDK_OK;
}

int DataBroker_SetConnectionOptions(NETSDK_HANDLE handle, const NETSDK_CONNECTION_OPTIONS* options) {
  if (!options) return NETSDK_ERROR_ARGUMENT;
  const std::shared_ptr<Connection> c = connections().find(handle);
  if (!c) return NETSDK_ERROR_HANDLE;
  if (options->channel == 0 || options->port > kMaxPort || options->videoChannel > kMaxInput ||
      options->audioChannel > kMaxInput)
    return NETSDK_ERROR_ARGUMENT;
  if (options->protocol > NETSDK_PROTOCOL_HTTP) return NETSDK_ERROR_UNSUPPORTED;
  if (options->mediaMask != 0 && !(options->mediaMask & kKnownMedia)) return NETSDK_ERROR_ARGUMENT;
  const auto text = [](const char* value) { return std::string(value ? value : ""); };
  Settings s;
  s.channel = options->channel;
  s.videoChannel = options->videoChannel ? options->videoChannel : 1;
  s.audioChannel = options->audioChannel ? options->audioChannel : 1;
  s.port = options->port ? options->port : kDefaultPort;
  s.protocol = options->protocol ? options->protocol : NETSDK_PROTOCOL_TCP;
  s.mediaMask = options->mediaMask & kKnownMedia;
  s.model = text(options->model);
  s.host = text(options->host);
  s.user = text(options->user);
  s.password = text(options->password);
  std::lock_guard<std::mutex> lock(c->mutex);
  if (c->deleted) return NETSDK_ERROR_HANDLE;
  c->settings = std::move(s);
  return NETSDK_OK;
}

int DataBroker_Connect(NETSDK_HANDLE handle) {
  const std::shared_ptr<Connection> c = connections().find(handle);
  if (!c) return NETSDK_ERROR_HANDLE;
  // Its own thread is still running the session that called.
  if (tOwnConnection == c.get()) return NETSDK_ERROR_STATE;
  std::lock_guard<std::mutex> control(c->control);
  Settings s;
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    if (c->deleted) return NETSDK_ERROR_HANDLE;
    if (!c->settings) return NETSDK_ERROR_STATE;
    if (!c->stop && (c->phase == Phase::Connecting || c->phase == Phase::Connected))
      return NETSDK_ERROR_STATE;
    s = *c->settings;
  }
  if (s.host.empty()) return NETSDK_ERROR_ARGUMENT;
  if (!modelKnown(s.model)) return NETSDK_ERROR_UNKNOWN_MODEL;
  // The thread of a session that ended on its own or was stopped from
  // inside is still to be joined.
  endSession(*c);
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    c->phase = Phase::Connecting;
    c->stop = false;
    c->session = s;
    c->logOpen = true;
  }
  logEvent("connect", s);
  c->thread = std::thread(runSession, std::ref(*c), s);
  return NETSDK_OK;
}

int DataBroker_WaitForConnection(NETSDK_HANDLE handle, unsigned milliseconds) {
  const std::shared_ptr<Connection> c = connections().find(handle);
  if (!c) return NETSDK_ERROR_HANDLE;
  std::unique_lock<std::mutex> lock(c->mutex);
  if (tOwnConnection != c.get())
    c->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                        [&] { return c->stop || c->phase != Phase::Connecting; });
  if (c->stop) return NETSDK_ERROR_STATE;
  switch (c->phase) {
    case Phase::Connected:
      return NETSDK_OK;
    case Phase::Failed:
    case Phase::Lost:
      return NETSDK_ERROR_FAILED;
    case Phase::Connecting:
      return NETSDK_ERROR_TIMEOUT;
    case Phase::Idle:
      break;
  }
  return NETSDK_ERROR_STATE;
}

int DataBroker_ForceIFrame(NETSDK_HANDLE handle) {
  const std::shared_ptr<Connection> c = connections().find(handle);
  if (!c) return NETSDK_ERROR_HANDLE;
  std::lock_guard<std::mutex> lock(c->mutex);
  c->forceKey = true;
  return NETSDK_OK;
}

int DataBroker_Disconnect(NETSDK_HANDLE handle) {
  const std::shared_ptr<Connection> c = connections().find(handle);
  if (!c) return NETSDK_ERROR_HANDLE;
  if (tOwnConnection == c.get()) {
    stopFromInside(*c);
    return NETSDK_OK;
  }
  std::lock_guard<std::mutex> control(c->control);
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    if (c->deleted) return NETSDK_ERROR_HANDLE;
  }
  endSession(*c);
  return NETSDK_OK;
}

int DataBroker_DeleteConnection(NETSDK_HANDLE brokerHandle, NETSDK_HANDLE* handle) {
  if (!handle) return NETSDK_ERROR_ARGUMENT;
  const std::shared_ptr<Broker> broker = brokers().find(brokerHandle);
  if (!broker) return NETSDK_ERROR_HANDLE;
  const std::shared_ptr<Connection> c = connections().find(*handle);
  if (!c || c->broker != broker) return NETSDK_ERROR_HANDLE;
  if (tOwnConnection == c.get()) return NETSDK_ERROR_STATE;
  {
    std::lock_guard<std::mutex> lock(broker->mutex);
    const auto at = std::find(broker->connections.begin(), broker->connections.end(), c->handle);
    // Deleted or taken by a Release meanwhile.
    if (at == broker->connections.end()) return NETSDK_ERROR_HANDLE;
    broker->connections.erase(at);
    connections().remove(*handle);
  }
  shutDown(*c);
  *handle = nullptr;
  return NETSDK_OK;
}

int SrvDepResource_EnumerateSupportingMode(char*** names, unsigned* count) {
  if (!names || !count) return NETSDK_ERROR_ARGUMENT;
  const std::vector<std::string> models = modelList();
  if (models.empty()) {
    *names = nullptr;
    *count = 0;
    return NETSDK_OK;
  }
  const unsigned n = static_cast<unsigned>(models.size());
  auto** list = static_cast<char**>(std::calloc(n, sizeof(char*)));
  if (!list) return NETSDK_ERROR_LIMIT;
  for (unsigned i = 0; i < n; ++i) {
    list[i] = static_cast<char*>(std::malloc(models[i].size() + 1));
    if (!list[i]) {
      freeNames(list, i);
      return NETSDK_ERROR_LIMIT;
    }
    std::memcpy(list[i], models[i].c_str(), models[i].size() + 1);
  }
  {
    std::lock_guard<std::mutex> lock(nameLists().mutex);
    nameLists().live.emplace(list, n);
  }
  *names = list;
  *count = n;
  return NETSDK_OK;
}

int SrvDepResource_FreeFriendlyNameList(char*** names, unsigned count) {
  if (!names) return NETSDK_ERROR_ARGUMENT;
  if (!*names) return count == 0 ? NETSDK_OK : NETSDK_ERROR_ARGUMENT;
  {
    std::lock_guard<std::mutex> lock(nameLists().mutex);
    const auto found = nameLists().live.find(*names);
    if (found == nameLists().live.end()) return NETSDK_ERROR_HANDLE;
    if (found->second != count) return NETSDK_ERROR_ARGUMENT;
    nameLists().live.erase(found);
  }
  freeNames(*names, count);
  *names = nullptr;
  return NETSDK_OK;
}

void NETSDK_SimSetControlRoot(const char* root) { setControlRoot(root); }

}  // extern "C"
