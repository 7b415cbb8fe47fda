/*
 * Tests a simulated network camera SDK: brokers own connections that deliver packets and statuses
 * through two C callbacks, and an AV synchronizer's decoder channels turn video packets into UYVY
 * pictures. The fixture points the simulation at a temporary control folder whose files (rate,
 * delay, unreachable, stall, size, models) steer it while connections run, and reads back the
 * connections.log it writes. A Sink is each broker's callback context: the callbacks copy what
 * they get into its vectors under its mutex and notify its condition variable, so the test thread
 * awaits counts with a timeout instead of sleeping. Handles made through the fixture are kept in
 * deques and released in TearDown, before the sinks, which are fixture members, are destroyed.
 * Hooks run on the callback thread and let a test call the SDK from inside a callback.
 */
#include "platform/netsdk/netsdk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for any wait that must end, under sanitizers on a busy machine.
constexpr auto kPatience = std::chrono::seconds(5);
// The same patience in milliseconds, for SDK calls such as DataBroker_WaitForConnection that take
// an unsigned timeout.
constexpr unsigned kPatienceMs = 5000;
// Both media bits; a broker made with them also delivers audio, which the first test expects for
// the cam-a connection.
constexpr unsigned kAllMedia = NETSDK_MEDIA_VIDEO | NETSDK_MEDIA_AUDIO;
// The model optionsFor uses unless told otherwise; the expected log lines carry it, and it is
// accepted only while no models file replaces the built-in list.
constexpr const char* kModel = "IP7137-VVTK";
// The picture size packets carry until a size file is written; decoder buffers are sized from it
// at two bytes a pixel, 352 * 288 * 2 = 202752.
constexpr unsigned kWidth = 352;
constexpr unsigned kHeight = 288;

// A packet as the data callback saw it, bytes copied.
struct Received {
  // The channel argument of the data callback, which the tests expect to equal the channel in the
  // connection's options, not a handle.
  unsigned channel = 0;
  // The callback's kind argument, kept apart from the packet's own kind so that the first test can
  // check that the two agree.
  int callbackKind = 0;
  int kind = 0;
  bool key = false;
  unsigned sequence = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned seconds = 0;
  unsigned milliseconds = 0;
  // A copy, so that tests can replay, alter or decode a packet long after its callback returned.
  std::vector<std::uint8_t> bytes;
  // The thread that ran the callback; tests compare these to expect one thread per connection and
  // different threads for different connections.
  std::thread::id thread;

  // The record again, pointing at `data` (these bytes unless told otherwise).
  NETSDK_PACKET packet(const std::vector<std::uint8_t>* data = nullptr) const {
    // Passing another vector lets a test rebuild the record around altered or foreign bytes while
    // keeping width, sequence and kind; the returned packet points into that vector, which must
    // stay alive while the packet is used.
    const std::vector<std::uint8_t>& b = data ? *data : bytes;
    // Value-initialised, so every field not set below is zero.
    NETSDK_PACKET p{};
    p.kind = kind;
    p.data = b.data();
    p.size = static_cast<unsigned>(b.size());
    p.width = width;
    p.height = height;
    p.keyFrame = key ? 1 : 0;
    p.seconds = seconds;
    p.milliseconds = milliseconds;
    p.sequence = sequence;
    return p;
  }
};

// One status callback; host is p1 read as text, or "(null)" when p1 is null.
struct StatusReport {
  NETSDK_HANDLE connection = nullptr;
  unsigned status = 0;
  std::string host;
};

// The context of a broker's callbacks: records what they are given, so that
// tests can await it. A hook, set before the connections start, runs inside
// the data callback (without the sink's lock) for calls made from there.
class Sink {
 public:
  using Hook = std::function<void(Sink&, unsigned channel, const NETSDK_PACKET&)>;

  // Static so that it can be handed to DataBroker_Initial as a plain function pointer; context is
  // the Sink given there. Every report is kept, in order, and tests filter by connection
  // afterwards.
  static int onStatus(void* context, NETSDK_HANDLE connection, unsigned status, void* p1, void*) {
    Sink& sink = *static_cast<Sink*>(context);
    std::lock_guard<std::mutex> lock(sink.mutex);
    // p1 is read as a C string: the first test expects it to be the connection's host.
    sink.statuses.push_back({connection, status, p1 ? static_cast<const char*>(p1) : "(null)"});
    sink.changed.notify_all();
    return 0;
  }

  // Copies the packet before taking the lock, so the lock is held only for the push; the counter
  // in inside stays raised across the hook and the busy wait, so a nonzero count means a callback
  // of that channel has not returned yet.
  static int onData(void* context, unsigned channel, int kind, const NETSDK_PACKET* p) {
    Sink& sink = *static_cast<Sink*>(context);
    Received r;
    r.channel = channel;
    r.callbackKind = kind;
    r.kind = p->kind;
    r.key = p->keyFrame != 0;
    r.sequence = p->sequence;
    r.width = p->width;
    r.height = p->height;
    r.seconds = p->seconds;
    r.milliseconds = p->milliseconds;
    // Copies exactly size bytes from data; the "no bytes" and "one byte short" rows never reach
    // this, as they only alter replayed copies.
    r.bytes.assign(p->data, p->data + p->size);
    r.thread = std::this_thread::get_id();
    {
      std::lock_guard<std::mutex> lock(sink.mutex);
      // Raised in the same locked step that records the packet, so a test that sees the packet
      // also sees the callback as running until the matching decrement.
      ++sink.inside[channel];
      sink.packets.push_back(std::move(r));
      sink.changed.notify_all();
    }
    // Runs without the lock because hooks call note(), which locks, and one hook takes the mutex
    // itself; std::mutex is not recursive, so calling with it held would block forever.
    if (sink.hook) sink.hook(sink, channel, *p);
    // A callback with some work in it, so that a Disconnect that did not
    // wait for it would be caught inside it.
    const Clock::time_point busyUntil = Clock::now() + sink.busy;
    while (Clock::now() < busyUntil) std::this_thread::yield();
    {
      // Lowered only after the hook and the busy wait, so insideNow reads 0 only once the callback
      // has nothing left but to return.
      std::lock_guard<std::mutex> lock(sink.mutex);
      --sink.inside[channel];
      sink.changed.notify_all();
    }
    return 0;
  }

  // Waits until `done` (called with the lock held) holds; false after kPatience.
  template <class Done>
  bool await(Done done) {
    // The predicate form of wait_for rechecks after spurious wakeups and before the first wait,
    // and returns the predicate's last value: true as soon as it holds, false when kPatience ran
    // out without it.
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return done(); });
  }

  // With the lock held: the packets of a channel of a kind (0: any).
  std::size_t countLocked(unsigned channel, int kind) const {
    // Kind 0 matches any kind. The caller must already hold the mutex, which is why await
    // predicates call this and not count().
    return static_cast<std::size_t>(std::count_if(packets.begin(), packets.end(), [&](const Received& r) {
      return r.channel == channel && (kind == 0 || r.kind == kind);
    }));
  }
  // Locks and counts; calling it inside an await predicate would lock the mutex twice.
  std::size_t count(unsigned channel, int kind = 0) {
    std::lock_guard<std::mutex> lock(mutex);
    return countLocked(channel, kind);
  }
  // Counts only NETSDK_KIND_MPEG4 packets, so audio never brings the wait closer to atLeast.
  bool awaitVideo(unsigned channel, std::size_t atLeast) {
    return await([&] { return countLocked(channel, NETSDK_KIND_MPEG4) >= atLeast; });
  }
  // True once any report of that connection had that status, whatever came after it.
  bool awaitStatus(NETSDK_HANDLE connection, unsigned status) {
    return await([&] {
      return std::any_of(statuses.begin(), statuses.end(), [&](const StatusReport& s) {
        return s.connection == connection && s.status == status;
      });
    });
  }
  // Returns copies in arrival order, so the caller can index without the lock: element i is the
  // i-th packet of that kind on that channel.
  std::vector<Received> of(unsigned channel, int kind = 0) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Received> out;
    for (const Received& r : packets)
      if (r.channel == channel && (kind == 0 || r.kind == kind)) out.push_back(r);
    return out;
  }
  // The statuses of one connection, in the order they were reported.
  std::vector<unsigned> statusesOf(NETSDK_HANDLE connection) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<unsigned> out;
    for (const StatusReport& s : statuses)
      if (s.connection == connection) out.push_back(s.status);
    return out;
  }
  // operator[] adds a zero entry for a channel never seen, so such a channel reads 0.
  int insideNow(unsigned channel) {
    std::lock_guard<std::mutex> lock(mutex);
    return inside[channel];
  }
  // For hooks: a result to look at later.
  void note(int value) {
    // Records under the lock and notifies, so a test awaiting notes.size() wakes at once.
    std::lock_guard<std::mutex> lock(mutex);
    notes.push_back(value);
    changed.notify_all();
  }

  // Read by onData without the lock, so it must be assigned before any connection of the broker
  // starts.
  Hook hook;
  // Zero makes the busy wait in onData end at once.
  Clock::duration busy = Clock::duration::zero();

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Received> packets;
  std::vector<StatusReport> statuses;
  std::map<unsigned, int> inside;  // callbacks of each channel running now
  // Values hooks record through note() or, when they already hold the lock, push directly.
  std::vector<int> notes;
  // Channels a hook has acted on: one hook uses it to act once only, another as a meeting point of
  // two callbacks.
  std::set<unsigned> marks;
};

// Sets channel, video and audio inputs 1, model, host and credentials; port, protocol and
// mediaMask stay zero. The expected log lines show port=80 for these options, and cam-a's audio
// shows that a zero mediaMask keeps the broker's media.
NETSDK_CONNECTION_OPTIONS optionsFor(const char* host, unsigned channel, const char* model = kModel) {
  NETSDK_CONNECTION_OPTIONS o{};
  o.channel = channel;
  o.videoChannel = 1;
  o.audioChannel = 1;
  o.model = model;
  o.host = host;
  o.user = "viewer";
  o.password = "secret";
  return o;
}

// The bounding box of the pixels at the square's brightness (Y 235).
struct Box {
  // False when no pixel is at 235; the coordinates then stay zero.
  bool found = false;
  unsigned x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
  bool solid = false;                        // every pixel inside is at 235
  // The defaulted comparison includes found and solid, so boxes with equal bounds but different
  // solidity differ.
  bool operator==(const Box&) const = default;
};

// UYVY packs two pixels in four bytes, U Y0 V Y1, so pixel index i has its luma at byte 2 * i + 1;
// with width 352, pixel (3, 0) reads byte 7. The row pitch is assumed to be width * 2, as the
// decoder's stride checks confirm.
std::uint8_t lumaAt(const std::vector<std::uint8_t>& uyvy, unsigned width, unsigned x, unsigned y) {
  return uyvy[(static_cast<std::size_t>(y) * width + x) * 2 + 1];
}

// The first pass grows the box around every pixel at 235; the second checks that the whole box is
// at 235, so a hollow shape or two bright areas apart give solid false.
Box whiteBox(const std::vector<std::uint8_t>& uyvy, unsigned width, unsigned height) {
  Box box;
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      if (lumaAt(uyvy, width, x, y) != 235) continue;
      if (!box.found) {
        // The first match starts a one-pixel box; the bounds are half-open, hence x + 1 and y + 1.
        box = {true, x, y, x + 1, y + 1, false};
        continue;
      }
      box.x0 = std::min(box.x0, x);
      box.y0 = std::min(box.y0, y);
      box.x1 = std::max(box.x1, x + 1);
      box.y1 = std::max(box.y1, y + 1);
    }
  // Nothing at 235: found stays false and solid is not checked.
  if (!box.found) return box;
  box.solid = true;
  for (unsigned y = box.y0; y < box.y1; ++y)
    for (unsigned x = box.x0; x < box.x1; ++x) box.solid = box.solid && lumaAt(uyvy, width, x, y) == 235;
  return box;
}

// The different (U, Y, V) colours along a row.
std::size_t coloursInRow(const std::vector<std::uint8_t>& uyvy, unsigned width, unsigned y) {
  // Counts distinct (U, Y, V) triples; each pair of pixels contributes one triple, taking the
  // first pixel's luma only, so a row of width 352 adds 176 triples.
  std::set<std::tuple<int, int, int>> colours;
  // x + 1 < width stops before an odd pixel left at the end of the row.
  for (unsigned x = 0; x + 1 < width; x += 2) {
    // q points at the pair's U byte; q[1] is the first pixel's Y and q[2] the shared V.
    const std::uint8_t* q = &uyvy[(static_cast<std::size_t>(y) * width + x) * 2];
    colours.insert({q[0], q[1], q[2]});
  }
  return colours.size();
}

// Gives each test a fresh control folder and collects every broker and AV synchronizer it makes,
// releasing them after the test body so that no callback runs into a sink that is gone.
class NetSdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set first, so that every connection of the test reads its control files from this temporary
    // folder; TearDown sets it back to nullptr.
    NETSDK_SimSetControlRoot(dir.file("sim").c_str());
    // The folder must exist before writeControl writes the rate file into it.
    std::filesystem::create_directories(folder());
    // Fast packets keep the tests short.
    writeControl("rate", "200\n");
  }

  // Ends every connection before the sinks they call go.
  void TearDown() override {
    // DataBroker_Release nulls the handle it is given, as the tests check, so brokers a test
    // released itself are skipped here.
    for (NETSDK_HANDLE& broker : brokers) {
      if (!broker) continue;
      EXPECT_EQ(DataBroker_Release(&broker), NETSDK_OK);
    }
    // Released after the brokers, in the same way, skipping entries already nulled.
    for (NETSDK_HANDLE& avsync : avsyncs) {
      if (!avsync) continue;
      EXPECT_EQ(AvSynchronizer_Release(&avsync), NETSDK_OK);
    }
    // Cleared only after every connection and decoder has ended, so none reads the control files
    // after this.
    NETSDK_SimSetControlRoot(nullptr);
  }

  // The folder the simulation reads its control files from and writes connections.log into.
  std::string folder() const { return dir.file("sim/netsdk"); }
  // Tests rewrite these files while connections run; the tests expect rate, unreachable, stall and
  // size changes to take effect without reconnecting.
  void writeControl(const std::string& name, const std::string& text) const {
    dir.write("sim/netsdk/" + name, text);
  }
  // Reads the whole log again on each call, one event a line; tests sort it where the order of
  // several connections' lines may vary.
  std::vector<std::string> logLines() const {
    std::istringstream in(dvrReadFile(folder() + "/connections.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Held through unique_ptr so that the returned reference, given to the SDK as callback context,
  // stays valid as the vector grows.
  Sink& newSink() {
    sinks.push_back(std::make_unique<Sink>());
    return *sinks.back();
  }
  // A broker calling the sink's callbacks, released at the end of the test
  // unless the test releases it (the reference stays valid).
  NETSDK_HANDLE& newBroker(Sink& sink, unsigned media = kAllMedia, unsigned maxConnections = 8) {
    // A deque keeps references to its elements valid across push_back, which a vector does not;
    // the reference returned below relies on that.
    brokers.push_back(nullptr);
    // On failure the element stays null, as the constructor tests show, so TearDown skips it;
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(DataBroker_Initial(&brokers.back(), maxConnections, &Sink::onStatus, &Sink::onData, media,
                                 &sink, NETSDK_VERSION),
              NETSDK_OK);
    return brokers.back();
  }
  // A connection of the broker with options for the host, not connected.
  NETSDK_HANDLE newConnection(NETSDK_HANDLE broker, const char* host, unsigned channel,
                              const char* model = kModel) {
    // On failure the test goes on with whatever handle is left; later calls then fail their own
    // checks.
    NETSDK_HANDLE connection = nullptr;
    EXPECT_EQ(DataBroker_CreateConnection(broker, &connection), NETSDK_OK);
    // Refusal rows pass an empty or null host or an unknown model through here; only Connect
    // refuses them.
    const NETSDK_CONNECTION_OPTIONS options = optionsFor(host, channel, model);
    EXPECT_EQ(DataBroker_SetConnectionOptions(connection, &options), NETSDK_OK);
    return connection;
  }
  // The same, connected.
  NETSDK_HANDLE connected(NETSDK_HANDLE broker, const char* host, unsigned channel) {
    // Returns the handle even if a check failed, so the caller's later expectations report what
    // went wrong.
    const NETSDK_HANDLE connection = newConnection(broker, host, channel);
    EXPECT_EQ(DataBroker_Connect(connection), NETSDK_OK);
    EXPECT_EQ(DataBroker_WaitForConnection(connection, kPatienceMs), NETSDK_OK);
    return connection;
  }
  // A UYVY decoder channel, its decoder released at the end of the test.
  NETSDK_HANDLE newDecoderChannel() {
    // Four decoder channels and no display; the constructor test shows that a display is refused.
    avsyncs.push_back(nullptr);
    EXPECT_EQ(AvSynchronizer_InitialEx(&avsyncs.back(), 4, NETSDK_DISPLAY_NONE, 0, NETSDK_VERSION, 0),
              NETSDK_OK);
    // The second field is the channel number, as the create lambda of the constructor test shows,
    // and the third the output format.
    const NETSDK_DECODER_OPTIONS options{0, 1, NETSDK_FORMAT_UYVY, 0};
    NETSDK_HANDLE channel = nullptr;
    EXPECT_EQ(AvSynchronizer_CreateDecoderChannel(avsyncs.back(), &channel, &options), NETSDK_OK);
    return channel;
  }

  // Removed with the fixture; the control root is its "sim" subfolder.
  dvrTempDir dir;
  std::vector<std::unique_ptr<Sink>> sinks;
  // A deque, so references handed out by newBroker and held by tests stay valid as more brokers
  // are made.
  std::deque<NETSDK_HANDLE> brokers;
  std::deque<NETSDK_HANDLE> avsyncs;
};

// ---------------------------------------------------------------- connections

TEST_F(NetSdkTest, PacketsReachTheirBrokersContextWithTheConnectionsChannel) {
  // Two sinks, so that each broker's callbacks can be told apart by context.
  Sink& sinkA = newSink();
  Sink& sinkB = newSink();
  NETSDK_HANDLE& brokerA = newBroker(sinkA);
  // Broker B delivers video only, so cam-b is expected to send no audio.
  NETSDK_HANDLE& brokerB = newBroker(sinkB, NETSDK_MEDIA_VIDEO);
  // Channel 3: the callbacks must report this number, not anything of the broker.
  const NETSDK_HANDLE a = newConnection(brokerA, "cam-a", 3);
  // A connection that narrows its broker's media to video.
  NETSDK_HANDLE a2 = nullptr;
  ASSERT_EQ(DataBroker_CreateConnection(brokerA, &a2), NETSDK_OK);
  NETSDK_CONNECTION_OPTIONS videoOnly = optionsFor("cam-a2", 4);
  // Narrows a connection of broker A, whose media include audio, to video.
  videoOnly.mediaMask = NETSDK_MEDIA_VIDEO;
  ASSERT_EQ(DataBroker_SetConnectionOptions(a2, &videoOnly), NETSDK_OK);
  const NETSDK_HANDLE b = newConnection(brokerB, "cam-b", 7);
  // All three connect before any wait, so their connecting overlaps.
  for (NETSDK_HANDLE c : {a, a2, b}) ASSERT_EQ(DataBroker_Connect(c), NETSDK_OK);
  for (NETSDK_HANDLE c : {a, a2, b}) ASSERT_EQ(DataBroker_WaitForConnection(c, kPatienceMs), NETSDK_OK);
  // Thirty video packets a connection give enough sequences to check.
  ASSERT_TRUE(sinkA.awaitVideo(3, 30));
  ASSERT_TRUE(sinkA.awaitVideo(4, 30));
  ASSERT_TRUE(sinkB.awaitVideo(7, 30));
  // Taken once the packets came, to check that packet times lie within a minute of now.
  const std::time_t now = std::time(nullptr);

  // Disconnect is expected to wait for the connection's callbacks, so the records read below are
  // complete.
  ASSERT_EQ(DataBroker_Disconnect(a), NETSDK_OK);
  ASSERT_EQ(DataBroker_Disconnect(a2), NETSDK_OK);
  ASSERT_EQ(DataBroker_Disconnect(b), NETSDK_OK);

  struct Expect {
    Sink* sink;
    NETSDK_HANDLE connection;
    unsigned channel;
    const char* host;
    bool audio;
  };
  std::set<std::thread::id> threads;
  for (const Expect& e : {Expect{&sinkA, a, 3, "cam-a", true}, Expect{&sinkA, a2, 4, "cam-a2", false},
                          Expect{&sinkB, b, 7, "cam-b", false}}) {
    SCOPED_TRACE(e.host);
    // Connecting, connected; a disconnect is not reported.
    EXPECT_EQ(e.sink->statusesOf(e.connection),
              (std::vector<unsigned>{NETSDK_STATUS_CONNECTING, NETSDK_STATUS_CONNECTED}));
    {
      // Reads statuses directly, so the mutex must be held.
      std::lock_guard<std::mutex> lock(e.sink->mutex);
      for (const StatusReport& s : e.sink->statuses) {
        if (s.connection == e.connection) {
          EXPECT_EQ(s.host, e.host);
        }
      }
    }
    // Each kind has its own sequence count, so video and audio are checked apart.
    const std::vector<Received> video = e.sink->of(e.channel, NETSDK_KIND_MPEG4);
    const std::vector<Received> audio = e.sink->of(e.channel, NETSDK_KIND_AUDIO);
    // Packets of any kind equal video plus audio: no other kind was delivered.
    EXPECT_EQ(video.size() + audio.size(), e.sink->count(e.channel)) << "only video and audio";
    for (std::size_t i = 0; i < video.size(); ++i) {
      const Received& r = video[i];
      // Sequences start at 0 and have no gaps, so index and sequence agree.
      EXPECT_EQ(r.sequence, i);
      EXPECT_EQ(r.callbackKind, r.kind);
      EXPECT_EQ(r.width, kWidth);
      EXPECT_EQ(r.height, kHeight);
      EXPECT_FALSE(r.bytes.empty());
      // milliseconds is the fraction of the second in seconds, never 1000 or more.
      EXPECT_LE(r.milliseconds, 999u);
      EXPECT_LE(std::abs(static_cast<long long>(r.seconds) - now), 60) << "a time of now";
      // Callbacks run on an SDK thread, never on the thread that connected.
      EXPECT_NE(r.thread, std::this_thread::get_id());
      threads.insert(r.thread);
    }
    // Only cam-a, with all media on an all-media broker, sends audio.
    EXPECT_EQ(!audio.empty(), e.audio);
    for (std::size_t i = 0; i < audio.size(); ++i) {
      EXPECT_EQ(audio[i].sequence, i);
      // Audio carries no picture size and is never a key frame.
      EXPECT_EQ(audio[i].width, 0u);
      EXPECT_FALSE(audio[i].key);
      EXPECT_FALSE(audio[i].bytes.empty());
    }
  }
  // Three connections, three distinct callback threads.
  EXPECT_EQ(threads.size(), 3u) << "one thread a connection";

  // A copy, because DeleteConnection nulls the handle it is given and a is still needed.
  NETSDK_HANDLE deleted = a;
  ASSERT_EQ(DataBroker_DeleteConnection(brokerA, &deleted), NETSDK_OK);
  EXPECT_EQ(deleted, nullptr);
  // Releasing brokerA also ends a2, which it still owns; the nulled entry is skipped in TearDown.
  ASSERT_EQ(DataBroker_Release(&brokerA), NETSDK_OK);
  EXPECT_EQ(brokerA, nullptr);
  ASSERT_EQ(DataBroker_Release(&brokerB), NETSDK_OK);

  // Sorted, because the three connections log concurrently; sorted, the connect lines come before
  // the disconnect lines, and port=80 appears where the options gave none.
  std::vector<std::string> lines = logLines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "connect host=cam-a port=80 channel=3 model=IP7137-VVTK user=viewer",
                       "connect host=cam-a2 port=80 channel=4 model=IP7137-VVTK user=viewer",
                       "connect host=cam-b port=80 channel=7 model=IP7137-VVTK user=viewer",
                       "disconnect host=cam-a port=80 channel=3 model=IP7137-VVTK user=viewer",
                       "disconnect host=cam-a2 port=80 channel=4 model=IP7137-VVTK user=viewer",
                       "disconnect host=cam-b port=80 channel=7 model=IP7137-VVTK user=viewer",
                   }));
}

TEST_F(NetSdkTest, KeyFramesComeEvery25PacketsAndAfterAForcedOne) {
  // A faster rate than the fixture's 200, so 70 packets come quickly.
  writeControl("rate", "500\n");
  Sink& sink = newSink();
  NETSDK_HANDLE& broker = newBroker(sink);
  const NETSDK_HANDLE c = newConnection(broker, "cam-k", 1);
  // Forced from inside the callback of packet 30: packet 31 is the key
  // frame, and the count of 25 starts again there.
  sink.hook = [c](Sink& s, unsigned, const NETSDK_PACKET& p) {
    // Called from inside the callback of packet 30: the result is noted for later, since the hook
    // cannot assert on the callback thread.
    if (p.kind == NETSDK_KIND_MPEG4 && p.sequence == 30) s.note(DataBroker_ForceIFrame(c));
  };
  ASSERT_EQ(DataBroker_Connect(c), NETSDK_OK);
  ASSERT_TRUE(sink.awaitVideo(1, 70));
  const std::vector<Received> video = sink.of(1, NETSDK_KIND_MPEG4);
  // 0 opens the stream, 25 is the regular key frame, 31 the forced one, and 56 = 31 + 25 shows the
  // count starting again after it.
  const std::set<unsigned> keys = {0, 25, 31, 56};
  for (unsigned i = 0; i < 70; ++i) {
    // ASSERT, since the index into video would be meaningless if the sequence were off.
    ASSERT_EQ(video[i].sequence, i);
    EXPECT_EQ(video[i].key, keys.count(i) == 1) << "packet " << i;
  }
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    // Sequence 30 comes once, so the hook called ForceIFrame exactly once, and it succeeded.
    EXPECT_EQ(sink.notes, std::vector<int>{NETSDK_OK});
  }

  // Forced from this thread: the packets delivered before the call returned
  // and the one being made meanwhile may miss it, the one after them may not.
  const std::size_t before = sink.count(1, NETSDK_KIND_MPEG4);
  ASSERT_EQ(DataBroker_ForceIFrame(c), NETSDK_OK);
  // Counted after the call returned; the packet being made while the call ran may also miss it.
  const std::size_t after = sink.count(1, NETSDK_KIND_MPEG4);
  // Two more than after, so the one packet that may not miss it has arrived.
  ASSERT_TRUE(sink.awaitVideo(1, after + 2));
  const std::vector<Received> later = sink.of(1, NETSDK_KIND_MPEG4);
  // Looks from index before up to after + 1; for example before 72 and after 74 search packets 72
  // to 75 for a key frame.
  EXPECT_TRUE(std::any_of(later.begin() + static_cast<long>(before), later.begin() + static_cast<long>(after) + 2,
                          [](const Received& r) { return r.key; }))
      << "packets " << before << " to " << after + 1;
}

TEST_F(NetSdkTest, WaitForConnectionTimesOutWhileConnectingAndDisconnectCutsTheDelayShort) {
  // A minute of connect delay keeps the connection in CONNECTING for the whole test.
  writeControl("delay", "60000\n");
  Sink& sink = newSink();
  NETSDK_HANDLE& broker = newBroker(sink);
  const NETSDK_HANDLE c = newConnection(broker, "cam-slow", 1);
  // Before Connect there is nothing to wait for: a state error at once, not a timeout.
  ASSERT_EQ(DataBroker_WaitForConnection(c, 0), NETSDK_ERROR_STATE) << "not connecting yet";
  ASSERT_EQ(DataBroker_Connect(c), NETSDK_OK);
  // A second Connect while connecting is refused.
  EXPECT_EQ(DataBroker_Connect(c), NETSDK_ERROR_STATE) << "connecting already";
  // Waits for the CONNECTING report, so the short wait below runs while connecting.
  ASSERT_TRUE(sink.awaitStatus(c, NETSDK_STATUS_CONNECTING));
  // Twenty milliseconds end in a timeout, not a state error.
  EXPECT_EQ(DataBroker_WaitForConnection(c, 20), NETSDK_ERROR_TIMEOUT);

  const Clock::time_point start = Clock::now();
  // Timed, so that a Disconnect that sat out the minute's delay fails the test.
  ASSERT_EQ(DataBroker_Disconnect(c), NETSDK_OK);
  EXPECT_LT(Clock::now() - start, kPatience) << "the minute of connect delay was cut short";
  // After Disconnect the connection is neither connecting nor connected.
  EXPECT_EQ(DataBroker_WaitForConnection(c, 0), NETSDK_ERROR_STATE);
  // Only CONNECTING: neither CONNECTED nor a report for the disconnect.
  EXPECT_EQ(sink.statusesOf(c), std::vector<unsigned>{NETSDK_STATUS_CONNECTING});
  // Nothing reached the data callback.
  EXPECT_EQ(sink.count(1), 0u);
}

TEST_F(NetSdkTest, ConnectRefusesAnEmptyHostAnUnknownModelAndMissingOptions) {
  struct Row {
    const char* label;
    std::optional<std::string> models;  // the models file; nullopt: none
    const char* host;
    const char* model;
    int expected;
  };
  // Each row sets up or removes the models file, then connects with one host and model.
  const Row rows[] = {
      {"empty host", std::nullopt, "", kModel, NETSDK_ERROR_ARGUMENT},
      {"no host", std::nullopt, nullptr, kModel, NETSDK_ERROR_ARGUMENT},
      {"unknown model", std::nullopt, "cam", "NO-SUCH-CAM", NETSDK_ERROR_UNKNOWN_MODEL},
      {"no model", std::nullopt, "cam", nullptr, NETSDK_ERROR_UNKNOWN_MODEL},
      {"model in other case", std::nullopt, "cam", "ip7137-vvtk", NETSDK_ERROR_UNKNOWN_MODEL},
      {"built-in model missing from the file", "CUSTOM-1\n", "cam", kModel, NETSDK_ERROR_UNKNOWN_MODEL},
      {"model of the file", "CUSTOM-1\n", "cam", "CUSTOM-1", NETSDK_OK},
      {"built-in model", std::nullopt, "cam", "VS7100-VVTK", NETSDK_OK},
  };
  // One broker for every row; each row's connection is deleted at the end of its iteration.
  Sink& sink = newSink();
  NETSDK_HANDLE& broker = newBroker(sink);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Removed every row so one row's file never affects the next; removing a file that is not
    // there returns false and does not throw.
    std::filesystem::remove(folder() + "/models");
    // A file listing only CUSTOM-1 replaces the built-in list, so even kModel is refused.
    if (row.models) writeControl("models", *row.models);
    const NETSDK_HANDLE c = newConnection(broker, row.host, 1, row.model);
    // Refusals come from Connect itself, not later through a status.
    EXPECT_EQ(DataBroker_Connect(c), row.expected);
    // A refused connection is not connecting, so the wait answers with a state error at once.
    EXPECT_EQ(DataBroker_WaitForConnection(c, kPatienceMs),
              row.expected == NETSDK_OK ? NETSDK_OK : NETSDK_ERROR_STATE);
    // A copy, as deleting nulls it while c is still needed for statusesOf.
    NETSDK_HANDLE gone = c;
    ASSERT_EQ(DataBroker_DeleteConnection(broker, &gone), NETSDK_OK);
    if (row.expected != NETSDK_OK) {
      // A refused Connect reports no status at all.
      EXPECT_TRUE(sink.statusesOf(c).empty());
    }
  }

  // A connection without options.
  NETSDK_HANDLE bare = nullptr;
  ASSERT_EQ(DataBroker_CreateConnection(broker, &bare), NETSDK_OK);
  // Connect needs options: a state error, not an argument error.
  EXPECT_EQ(DataBroker_Connect(bare), NETSDK_ERROR_STATE) << "no options";

  struct OptionRow {
    const char* label;
    std::function<void(NETSDK_CONNECTION_OPTIONS&)> change;
    int expected;
  };
  // Each row changes one field of otherwise valid options; the last row, accepted, sits at the top
  // of the port range.
  const OptionRow optionRows[] = {
      {"channel 0", [](NETSDK_CONNECTION_OPTIONS& o) { o.channel = 0; }, NETSDK_ERROR_ARGUMENT},
      {"port beyond 65535", [](NETSDK_CONNECTION_OPTIONS& o) { o.port = 65536; }, NETSDK_ERROR_ARGUMENT},
      {"video input 256", [](NETSDK_CONNECTION_OPTIONS& o) { o.videoChannel = 256; }, NETSDK_ERROR_ARGUMENT},
      {"audio input 256", [](NETSDK_CONNECTION_OPTIONS& o) { o.audioChannel = 256; }, NETSDK_ERROR_ARGUMENT},
      {"unknown protocol", [](NETSDK_CONNECTION_OPTIONS& o) { o.protocol = 9; }, NETSDK_ERROR_UNSUPPORTED},
      {"no known media", [](NETSDK_CONNECTION_OPTIONS& o) { o.mediaMask = 0x8; }, NETSDK_ERROR_ARGUMENT},
      {"port 65535, UDP", [](NETSDK_CONNECTION_OPTIONS& o) { o.port = 65535; o.protocol = NETSDK_PROTOCOL_UDP; },
       NETSDK_OK},
  };
  // All rows go to the same bare connection; the refused rows must leave it usable for the next.
  for (const OptionRow& row : optionRows) {
    SCOPED_TRACE(row.label);
    NETSDK_CONNECTION_OPTIONS options = optionsFor("cam", 1);
    row.change(options);
    // 65535 is accepted and 65536 refused, so the port range ends at 65535.
    EXPECT_EQ(DataBroker_SetConnectionOptions(bare, &options), row.expected);
  }
  // Null options are an argument error.
  EXPECT_EQ(DataBroker_SetConnectionOptions(bare, nullptr), NETSDK_ERROR_ARGUMENT);
}

TEST_F(NetSdkTest, AnUnreachableHostFailsAndDeliversNothing) {
  // The list is read line by line with blank lines skipped and spaces around names ignored: "
  // cam-x  " must match cam-x.
  writeControl("unreachable", "other-host\n\n  cam-x  \n");
  Sink& sink = newSink();
  NETSDK_HANDLE& broker = newBroker(sink);
  const NETSDK_HANDLE c = newConnection(broker, "cam-x", 1);
  // Connect accepts, as the failure only shows once the connection tries.
  ASSERT_EQ(DataBroker_Connect(c), NETSDK_OK) << "the failure comes later";
  const Clock::time_point start = Clock::now();
  // A failure ends the wait with NETSDK_ERROR_FAILED long before its ten seconds.
  EXPECT_EQ(DataBroker_WaitForConnection(c, 10000), NETSDK_ERROR_FAILED);
  EXPECT_LT(Clock::now() - start, kPatience) << "the failure ends the wait at once";
  // The status report may come after the wait returned, so it is awaited.
  ASSERT_TRUE(sink.awaitStatus(c, NETSDK_STATUS_FAILED));
  // Disconnect waits for the connection's thread: whatever it did is done.
  ASSERT_EQ(DataBroker_Disconnect(c), NETSDK_OK);
  // CONNECTING, then FAILED: CONNECTED never came.
  EXPECT_EQ(sink.statusesOf(c), (std::vector<unsigned>{NETSDK_STATUS_CONNECTING, NETSDK_STATUS_FAILED}));
  EXPECT_EQ(sink.count(1), 0u);
  // A failed connection still logs its disconnect when Disconnect is called.
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "connect host=cam-x port=80 channel=1 model=IP7137-VVTK user=viewer",
                            "failed host=cam-x port=80 channel=1 model=IP7137-VVTK user=viewer",
                            "disconnect host=cam-x port=80 channel=1 model=IP7137-VVTK user=viewer",
                        }));

  // Reachable again: the same connection connects.
  writeControl("unreachable", "other-host\n");
  // After failure and Disconnect the same handle connects again.
  ASSERT_EQ(DataBroker_Connect(c), NETSDK_OK);
  ASSERT_EQ(DataBroker_WaitForConnection(c, kPatienceMs), NETSDK_OK);
  EXPECT_TRUE(sink.awaitVideo(1, 1));
}

TEST_F(NetSdkTest, AHostListedWhileConnectedIsLostAndConnectsAgainFromTheStart) {
  Sink& sink = newSink();
  NETSDK_HANDLE& broker = newBroker(sink);
  // Connected before the host is listed, so the loss comes while packets flow.
  const NETSDK_HANDLE c = connected(broker, "cam-l", 1);
  ASSERT_TRUE(sink.awaitVideo(1, 3));
  writeControl("unreachable", "cam-l\n");
  // Listing a connected host reports DISCONNECTED, not FAILED.
  ASSERT_TRUE(sink.awaitStatus(c, NETSDK_STATUS_DISCONNECTED));
  // Count at the loss; Disconnect below must not let more arrive.
  const std::size_t whenLost = sink.count(1);
  // A lost connection answers the wait with a failure.
  EXPECT_EQ(DataBroker_WaitForConnection(c, kPatienceMs), NETSDK_ERROR_FAILED);
  // Disconnect is still needed after a loss, and waits for the connection's thread.
  ASSERT_EQ(DataBroker_Disconnect(c), NETSDK_OK);
  // No packet after the lost status.
  EXPECT_EQ(sink.count(1), whenLost) << "the lost status is the last callback";
  EXPECT_EQ(sink.statusesOf(c), (std::vector<unsigned>{NETSDK_STATUS_CONNECTING, NETSDK_STATUS_CONNECTED,
                                                       NETSDK_STATUS_DISCONNECTED}));

  // An empty list makes every host reachable again.
  writeControl("unreachable", "");
  // Video only, so that index before is the first video packet of the new session.
  const std::size_t before = sink.count(1, NETSDK_KIND_MPEG4);
  ASSERT_EQ(DataBroker_Connect(c), NETSDK_OK);
  ASSERT_EQ(DataBroker_WaitForConnection(c, kPatienceMs), NETSDK_OK);
  ASSERT_TRUE(sink.awaitVideo(1, before + 1));
  // A new session starts its sequence at 0 with a key frame.
  const Received first = sink.of(1, NETSDK_KIND_MPEG4)[before];
  EXPECT_EQ(first.sequence, 0u);
  EXPECT_TRUE(first.key);
}

TEST_F(NetSdkTest, AStalledHostDeliversNothingUntilItIsNoLongerListed) {
  writeControl("stall", "cam-s\n");
  Sink& sink = newSink();
  NETSDK_HANDLE& broker = newBroker(sink);
  // Connected while stalled: the connection reports CONNECTED but sends nothing.
  const NETSDK_HANDLE stalled = connected(broker, "cam-s", 1);
  // Its handle is not kept; the broker's release in TearDown ends it.
  connected(broker, "cam-n", 2);
  // The other camera, at the same rate, is the clock.
  ASSERT_TRUE(sink.awaitVideo(2, 20));
  // Twenty packets of the other camera later, the stalled one has still sent nothing.
  EXPECT_EQ(sink.count(1), 0u);
  // A zero timeout answers at once for a connected connection.
  EXPECT_EQ(DataBroker_WaitForConnection(stalled, 0), NETSDK_OK) << "stalled, still connected";

  // Removing the file ends the stall.
  std::filesystem::remove(folder() + "/stall");
  ASSERT_TRUE(sink.awaitVideo(1, 3));
  const std::vector<Received> video = sink.of(1, NETSDK_KIND_MPEG4);
  // The first packet after the stall opens the stream: sequence 0, a key frame.
  EXPECT_EQ(video[0].sequence, 0u);
  EXPECT_TRUE(video[0].key);
}

TEST_F(NetSdkTest, NoCallbackRunsAfterDisconnectReturns) {
  // A fast rate and a busy callback make it likely that Disconnect comes while a callback runs.
  writeControl("rate", "1000\n");
  Sink& sink = newSink();
  // Each callback spends 200 microseconds in onData's busy wait.
  sink.busy = std::chrono::microseconds(200);
  NETSDK_HANDLE& broker = newBroker(sink);
  // A second connection on the same broker keeps running and serves as the clock.
  connected(broker, "cam-clock", 2);
  // One connection, connected and disconnected five times.
  const NETSDK_HANDLE c = newConnection(broker, "cam-1", 1);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = sink.count(1);
    ASSERT_EQ(DataBroker_Connect(c), NETSDK_OK);
    ASSERT_EQ(DataBroker_WaitForConnection(c, kPatienceMs), NETSDK_OK);
    // countLocked inside the predicate, as await holds the lock.
    ASSERT_TRUE(sink.await([&] { return sink.countLocked(1, 0) >= before + 10; }));
    ASSERT_EQ(DataBroker_Disconnect(c), NETSDK_OK);
    // Read right after Disconnect returned: no callback of channel 1 may be inside.
    EXPECT_EQ(sink.insideNow(1), 0) << "a callback still running";
    const std::size_t atDisconnect = sink.count(1);
    // Twenty clock packets later, channel 1 must still have what it had at disconnect.
    const std::size_t clock = sink.count(2);
    ASSERT_TRUE(sink.await([&] { return sink.countLocked(2, 0) >= clock + 20; }));
    EXPECT_EQ(sink.count(1), atDisconnect);
  }
}

TEST_F(NetSdkTest, DisconnectFromInsideACallbackEndsTheConnectionThere) {
  Sink& sink = newSink();
  NETSDK_HANDLE& broker = newBroker(sink);
  connected(broker, "cam-clock", 2);
  const NETSDK_HANDLE c = newConnection(broker, "cam-1", 1);
  // The broker's value, so that the hook holds no reference into the fixture; Release below is
  // given a copy, so even a success would not null the fixture's entry.
  const NETSDK_HANDLE brokerHandle = broker;
  // Once, in the first session (the hook stays: the clock's thread reads
  // it), at video packet 4, which an audio packet follows in the same tick.
  sink.hook = [c, brokerHandle](Sink& s, unsigned channel, const NETSDK_PACKET& p) {
    // Acts only on channel 1's video packet 4; the clock's callbacks also run this hook.
    if (channel != 1 || p.kind != NETSDK_KIND_MPEG4 || p.sequence != 4) return;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      // insert returns false the second time, so later sessions reaching packet 4 do nothing.
      if (!s.marks.insert(channel).second) return;
    }
    // From inside a callback of a connected connection the wait answers OK at once, despite its
    // minute.
    s.note(DataBroker_WaitForConnection(c, 60000));  // answers at once
    // From inside its own callback, Connect, DeleteConnection and Release of its broker are each
    // expected to be refused with a state error.
    s.note(DataBroker_Connect(c));
    NETSDK_HANDLE self = c;
    s.note(DataBroker_DeleteConnection(brokerHandle, &self));
    NETSDK_HANDLE ownBroker = brokerHandle;
    s.note(DataBroker_Release(&ownBroker));
    // Disconnect from inside the callback succeeds; afterwards the connection is neither
    // connecting nor connected.
    s.note(DataBroker_Disconnect(c));
    s.note(DataBroker_WaitForConnection(c, 0));
  };
  ASSERT_EQ(DataBroker_Connect(c), NETSDK_OK);
  // All six results are in once the hook has returned from its last call.
  ASSERT_TRUE(sink.await([&] { return sink.notes.size() == 6; }));
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(sink.notes, (std::vector<int>{NETSDK_OK, NETSDK_ERROR_STATE, NETSDK_ERROR_STATE, NETSDK_ERROR_STATE,
                                            NETSDK_OK, NETSDK_ERROR_STATE}));
  }
  const std::size_t clock = sink.count(2);
  // Twenty clock packets give any late packet of channel 1 time to show.
  ASSERT_TRUE(sink.await([&] { return sink.countLocked(2, 0) >= clock + 20; }));
  const std::vector<Received> packets = sink.of(1);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back().kind, NETSDK_KIND_MPEG4);
  // Video packet 4 is the last delivered, the audio of the same tick included.
  EXPECT_EQ(packets.back().sequence, 4u) << "the packet whose callback disconnected is the last";
  EXPECT_EQ(sink.count(1, NETSDK_KIND_MPEG4), 5u);
  EXPECT_EQ(sink.count(1, NETSDK_KIND_AUDIO), 0u) << "not even the audio packet of the same tick";
  // No DISCONNECTED status: a disconnect asked for is not reported.
  EXPECT_EQ(sink.statusesOf(c), (std::vector<unsigned>{NETSDK_STATUS_CONNECTING, NETSDK_STATUS_CONNECTED}));

  // From outside afterwards: nothing left to stop; the connection connects again.
  ASSERT_EQ(DataBroker_Disconnect(c), NETSDK_OK);
  // Disconnect from outside after the one from inside.
  const std::vector<std::string> lines = logLines();
  // Exactly one disconnect line: the second Disconnect found nothing to end.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "disconnect host=cam-1 port=80 channel=1 model=IP7137-VVTK user=viewer"),
            1);
  ASSERT_EQ(DataBroker_Connect(c), NETSDK_OK);
  ASSERT_EQ(DataBroker_WaitForConnection(c, kPatienceMs), NETSDK_OK);
  ASSERT_TRUE(sink.awaitVideo(1, 6));
  // The first session sent five video packets, so index 5 opens the new session, at sequence 0.
  EXPECT_EQ(sink.of(1, NETSDK_KIND_MPEG4)[5].sequence, 0u);
}

TEST_F(NetSdkTest, CallbacksOfDifferentConnectionsRunAtTheSameTime) {
  Sink& sink = newSink();
  // Each connection's first callback waits inside for the other's: only
  // callbacks that run at the same time both see it.
  sink.hook = [](Sink& s, unsigned channel, const NETSDK_PACKET& p) {
    // Only the first video packet of each connection meets the other.
    if (p.kind != NETSDK_KIND_MPEG4 || p.sequence != 0) return;
    // A unique_lock, because wait_for releases it while waiting, letting the other callback add
    // its mark.
    std::unique_lock<std::mutex> lock(s.mutex);
    s.marks.insert(channel);
    s.changed.notify_all();
    // If the callbacks ran one after the other, the first would wait out kPatience and note 0.
    const bool both = s.changed.wait_for(lock, kPatience, [&] { return s.marks.size() == 2; });
    // Pushed directly, since the lock is held and note() would lock again.
    s.notes.push_back(both ? 1 : 0);
    s.changed.notify_all();
  };
  NETSDK_HANDLE& broker = newBroker(sink);
  connected(broker, "cam-1", 1);
  connected(broker, "cam-2", 2);
  // Both callbacks have left the meeting.
  ASSERT_TRUE(sink.await([&] { return sink.notes.size() == 2; }));
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(sink.notes, (std::vector<int>{1, 1}));
  }
  // The two first packets came on different threads.
  EXPECT_NE(sink.of(1)[0].thread, sink.of(2)[0].thread);
}

TEST_F(NetSdkTest, ReleaseEndsTheConnectionsStillConnected) {
  Sink& sink = newSink();
  Sink& clockSink = newSink();
  // At most three connections for this broker.
  NETSDK_HANDLE& broker = newBroker(sink, kAllMedia, 3);
  NETSDK_HANDLE& clockBroker = newBroker(clockSink);
  // On its own broker, so it keeps running when the other broker is released.
  connected(clockBroker, "cam-clock", 9);
  std::vector<NETSDK_HANDLE> handles;
  for (unsigned channel = 1; channel <= 3; ++channel) {
    const std::string host = "cam-" + std::to_string(channel);
    handles.push_back(connected(broker, host.c_str(), channel));
  }
  NETSDK_HANDLE fourth = nullptr;
  // A fourth connection is refused with a limit error.
  EXPECT_EQ(DataBroker_CreateConnection(broker, &fourth), NETSDK_ERROR_LIMIT);
  for (unsigned channel = 1; channel <= 3; ++channel) ASSERT_TRUE(sink.awaitVideo(channel, 5));

  // Released with all three connected: Release must end them.
  ASSERT_EQ(DataBroker_Release(&broker), NETSDK_OK);
  EXPECT_EQ(broker, nullptr);
  std::vector<std::size_t> atRelease;
  for (unsigned channel = 1; channel <= 3; ++channel) {
    // No callback still running once Release returned.
    EXPECT_EQ(sink.insideNow(channel), 0) << "a callback still running, channel " << channel;
    atRelease.push_back(sink.count(channel));
  }
  const std::size_t clock = clockSink.count(9);
  // After twenty clock packets the counts must not have moved.
  ASSERT_TRUE(clockSink.await([&] { return clockSink.countLocked(9, 0) >= clock + 20; }));
  for (unsigned channel = 1; channel <= 3; ++channel) EXPECT_EQ(sink.count(channel), atRelease[channel - 1]);

  for (NETSDK_HANDLE c : handles) {
    // Connections of a released broker are no longer valid handles.
    EXPECT_EQ(DataBroker_Connect(c), NETSDK_ERROR_HANDLE);
    EXPECT_EQ(DataBroker_Disconnect(c), NETSDK_ERROR_HANDLE);
  }
  const std::vector<std::string> lines = logLines();
  // Three disconnect lines: the three ended connections; the clock's connection is ended only in
  // TearDown.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("disconnect ", 0) == 0; }),
            3);
}

// ---------------------------------------------------------------- decoding

TEST_F(NetSdkTest, DecodedPicturesShowBarsAndASquareThatMovesWithTheSequence) {
  Sink& sink = newSink();
  // Video only, so every packet here can be decoded.
  NETSDK_HANDLE& broker = newBroker(sink, NETSDK_MEDIA_VIDEO);
  const NETSDK_HANDLE c = connected(broker, "cam-d", 1);
  ASSERT_TRUE(sink.awaitVideo(1, 12));
  const std::vector<Received> video = sink.of(1, NETSDK_KIND_MPEG4);
  // The packets are copies, so they can be decoded after the callbacks returned.
  const NETSDK_HANDLE decoder = newDecoderChannel();

  // Filled with 0x5A, so that bytes a decode leaves alone stay recognisable.
  std::vector<std::uint8_t> buffer(kWidth * kHeight * 2, 0x5A);
  // The remaining fields start at zero and are filled with width, height, stride and format by a
  // decode.
  NETSDK_PICTURE picture{buffer.data(), static_cast<unsigned>(buffer.size()), 0, 0, 0, 0};
  int decoded = -1;
  // A new channel waits for a key frame.
  NETSDK_PACKET packet = video[1].packet();
  // Packet 1 is not a key frame, so a new channel skips it.
  ASSERT_FALSE(video[1].key);
  ASSERT_EQ(AvSynchronizer_DecodeVideo(decoder, &packet, &picture, &decoded), NETSDK_OK);
  // Skipped: nothing decoded and the buffer untouched.
  EXPECT_EQ(decoded, 0);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x5A), static_cast<long>(buffer.size()));

  struct Shown {
    std::vector<std::uint8_t> bytes;
    Box square;
  };
  std::vector<Shown> shown;
  // Packet 0 is a key frame, so the channel accepts it, and packet 10 after it.
  for (unsigned sequence : {0u, 10u}) {
    SCOPED_TRACE(sequence);
    packet = video[sequence].packet();
    decoded = -1;
    ASSERT_EQ(AvSynchronizer_DecodeVideo(decoder, &packet, &picture, &decoded), NETSDK_OK);
    EXPECT_EQ(decoded, 1);
    EXPECT_EQ(picture.width, kWidth);
    EXPECT_EQ(picture.height, kHeight);
    EXPECT_EQ(picture.stride, kWidth * 2);
    EXPECT_EQ(picture.format, static_cast<unsigned>(NETSDK_FORMAT_UYVY));
    const Box square = whiteBox(buffer, kWidth, kHeight);
    ASSERT_TRUE(square.found);
    EXPECT_TRUE(square.solid);
    // Between an eighth and a quarter of each side: 44 to 88 pixels wide and 36 to 72 high at
    // 352x288.
    EXPECT_GE(square.x1 - square.x0, kWidth / 8);
    EXPECT_LE(square.x1 - square.x0, kWidth / 4);
    EXPECT_GE(square.y1 - square.y0, kHeight / 8);
    EXPECT_LE(square.y1 - square.y0, kHeight / 4);
    // Eight colour bars on a row the square leaves alone.
    const unsigned row = square.y0 > 0 ? 0 : kHeight - 1;
    // Row 0 unless the square starts there; then the last row, 287, lies beyond it, as it is at
    // most 72 high.
    EXPECT_EQ(coloursInRow(buffer, kWidth, row), 8u);
    // A copy of the buffer, kept with the square found in it.
    shown.push_back({buffer, square});
  }
  EXPECT_NE(shown[0].bytes, shown[1].bytes);
  // Different bounds, compared with the Box's own equality.
  EXPECT_FALSE(shown[0].square == shown[1].square) << "the square moved";

  // The same packet decodes to the same picture.
  packet = video[10].packet();
  // Decoding packet 10 again, after itself, gives the same bytes.
  ASSERT_EQ(AvSynchronizer_DecodeVideo(decoder, &packet, &picture, &decoded), NETSDK_OK);
  EXPECT_EQ(buffer, shown[1].bytes);

  // Key frames only, and a stopped channel, skip packets that are not key frames.
  ASSERT_EQ(AvSynchronizer_SetChannelOption(decoder, NETSDK_OPTION_KEY_FRAMES_ONLY, 1, 0), NETSDK_OK);
  // Packet 11 is not a key frame, as keys come every 25.
  packet = video[11].packet();
  ASSERT_EQ(AvSynchronizer_DecodeVideo(decoder, &packet, &picture, &decoded), NETSDK_OK);
  EXPECT_EQ(decoded, 0);
  // With the option cleared, the same packet decodes.
  ASSERT_EQ(AvSynchronizer_SetChannelOption(decoder, NETSDK_OPTION_KEY_FRAMES_ONLY, 0, 0), NETSDK_OK);
  ASSERT_EQ(AvSynchronizer_DecodeVideo(decoder, &packet, &picture, &decoded), NETSDK_OK);
  EXPECT_EQ(decoded, 1);
  // A stopped channel skips packets that are not key frames.
  ASSERT_EQ(AvSynchronizer_StopChannel(decoder), NETSDK_OK);
  ASSERT_EQ(AvSynchronizer_DecodeVideo(decoder, &packet, &picture, &decoded), NETSDK_OK);
  EXPECT_EQ(decoded, 0);

  // Another size from the control folder: the next packet has it and is a key frame.
  writeControl("size", "176x144\n");
  // The predicate runs with the lock held, so it scans packets directly.
  ASSERT_TRUE(sink.await([&] {
    return std::any_of(sink.packets.begin(), sink.packets.end(), [](const Received& r) { return r.width == 176; });
  }));
  const std::vector<Received> all = sink.of(1, NETSDK_KIND_MPEG4);
  // The first packet at the new size.
  const auto small = std::find_if(all.begin(), all.end(), [](const Received& r) { return r.width == 176; });
  EXPECT_EQ(small->height, 144u);
  // A new size starts with a key frame.
  EXPECT_TRUE(small->key);
  packet = small->packet();
  // 176 * 144 * 2 bytes; the stride expected is 176 * 2 = 352.
  std::vector<std::uint8_t> smallBuffer(176 * 144 * 2);
  NETSDK_PICTURE smallPicture{smallBuffer.data(), static_cast<unsigned>(smallBuffer.size()), 0, 0, 0, 0};
  // A key frame decodes on the channel stopped above.
  ASSERT_EQ(AvSynchronizer_DecodeVideo(decoder, &packet, &smallPicture, &decoded), NETSDK_OK);
  EXPECT_EQ(decoded, 1);
  EXPECT_EQ(smallPicture.width, 176u);
  EXPECT_EQ(smallPicture.height, 144u);
  EXPECT_EQ(smallPicture.stride, 352u);
  EXPECT_TRUE(whiteBox(smallBuffer, 176, 144).solid);
  ASSERT_EQ(DataBroker_Disconnect(c), NETSDK_OK);
}

TEST_F(NetSdkTest, DecodeRefusesWhatIsNotAVideoPacketOfItsOwn) {
  Sink& sink = newSink();
  NETSDK_HANDLE& broker = newBroker(sink);
  connected(broker, "cam-r", 1);
  // Waits for an audio packet, so that one of each kind is at hand; video packet 0 is a key frame.
  ASSERT_TRUE(sink.await([&] { return sink.countLocked(1, NETSDK_KIND_AUDIO) >= 1; }));
  const Received video = sink.of(1, NETSDK_KIND_MPEG4)[0];
  const Received audio = sink.of(1, NETSDK_KIND_AUDIO)[0];
  ASSERT_TRUE(video.key);
  const NETSDK_HANDLE decoder = newDecoderChannel();
  // 352 * 288 * 2 = 202752 bytes.
  const std::size_t needed = kWidth * kHeight * 2;

  // Bytes, packet, buffer and picture travel together, so each row alters fresh copies and the
  // packet points at this Input's own bytes.
  struct Input {
    std::vector<std::uint8_t> bytes;
    NETSDK_PACKET packet;
    std::vector<std::uint8_t> buffer;
    NETSDK_PICTURE picture;
  };
  struct Row {
    const char* label;
    std::function<void(Input&)> change;
    int expected;
    bool reportsSize;  // the refusal tells the picture's size
  };
  // Rows cover refused buffers, refused kinds and damaged bytes; only the first row decodes.
  const Row rows[] = {
      {"as delivered", [](Input&) {}, NETSDK_OK, true},
      {"no buffer", [](Input& in) { in.picture.buffer = nullptr; }, NETSDK_ERROR_BUFFER, true},
      {"buffer one byte short", [](Input& in) { --in.picture.bufferSize; }, NETSDK_ERROR_BUFFER, true},
      {"audio packet",
       [&](Input& in) {
         // The audio bytes go into this Input's own vector, which the rebuilt packet then points
         // at.
         in.bytes = audio.bytes;
         // Rebuilt from the audio record, so kind, size and sequence are those of the audio
         // packet.
         in.packet = audio.packet(&in.bytes);
       },
       NETSDK_ERROR_NOT_VIDEO, false},
      {"unknown kind", [](Input& in) { in.packet.kind = 9; }, NETSDK_ERROR_NOT_VIDEO, false},
      {"a payload byte changed", [](Input& in) { in.bytes[100] ^= 0x01; }, NETSDK_ERROR_CORRUPT, false},
      {"the check sum changed", [](Input& in) { in.bytes.back() ^= 0x80; }, NETSDK_ERROR_CORRUPT, false},
      {"one byte short", [](Input& in) { --in.packet.size; }, NETSDK_ERROR_CORRUPT, false},
      {"foreign bytes",
       [](Input& in) {
         // Bytes of another kind, all zeros but two leading bytes, refused as corrupt.
         std::fill(in.bytes.begin(), in.bytes.end(), 0);
         in.bytes[0] = 0xFF;
         in.bytes[1] = 0xD8;
       },
       NETSDK_ERROR_CORRUPT, false},
      {"no bytes", [](Input& in) { in.packet.data = nullptr; }, NETSDK_ERROR_CORRUPT, false},
      {"record says H.264", [](Input& in) { in.packet.kind = NETSDK_KIND_H264; }, NETSDK_ERROR_CORRUPT, false},
      {"record has another width", [](Input& in) { in.packet.width = 176; }, NETSDK_ERROR_CORRUPT, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Fresh per row, so no row's changes reach the next.
    Input in;
    in.bytes = video.bytes;
    // Points into in.bytes, so rows that change in.bytes change what the decoder reads.
    in.packet = video.packet(&in.bytes);
    in.buffer.assign(needed, 0x5A);
    // Exactly the bytes needed; the buffer row makes bufferSize one less.
    in.picture = {in.buffer.data(), static_cast<unsigned>(needed), 0, 0, 0, 0};
    row.change(in);
    int decoded = -1;
    EXPECT_EQ(AvSynchronizer_DecodeVideo(decoder, &in.packet, &in.picture, &decoded), row.expected);
    // One picture on success, none on any refusal.
    EXPECT_EQ(decoded, row.expected == NETSDK_OK ? 1 : 0);
    if (row.expected != NETSDK_OK) {
      // A refused decode, the short buffer included, writes nothing to the buffer.
      EXPECT_EQ(std::count(in.buffer.begin(), in.buffer.end(), 0x5A), static_cast<long>(needed))
          << "buffer left alone";
    }
    // Buffer refusals still report width, height and stride, so a caller can size its buffer;
    // packet refusals need not.
    if (row.reportsSize) {
      EXPECT_EQ(in.picture.width, kWidth);
      EXPECT_EQ(in.picture.height, kHeight);
      EXPECT_EQ(in.picture.stride, kWidth * 2);
    }
  }

  NETSDK_PACKET packet = video.packet();
  std::vector<std::uint8_t> buffer(needed);
  NETSDK_PICTURE picture{buffer.data(), static_cast<unsigned>(needed), 0, 0, 0, 0};
  int decoded = 0;
  // Null packet, picture or result pointer: argument errors.
  EXPECT_EQ(AvSynchronizer_DecodeVideo(decoder, nullptr, &picture, &decoded), NETSDK_ERROR_ARGUMENT);
  EXPECT_EQ(AvSynchronizer_DecodeVideo(decoder, &packet, nullptr, &decoded), NETSDK_ERROR_ARGUMENT);
  EXPECT_EQ(AvSynchronizer_DecodeVideo(decoder, &packet, &picture, nullptr), NETSDK_ERROR_ARGUMENT);
}

TEST_F(NetSdkTest, ConstructorsCheckVersionsLimitsAndOptions) {
  Sink& sink = newSink();
  // Shared by every row; a refused constructor must leave it null.
  NETSDK_HANDLE h = nullptr;
  struct Row {
    const char* label;
    std::function<int()> call;
    int expected;
  };
  const Row brokerRows[] = {
      {"another major version",
       [&] { return DataBroker_Initial(&h, 4, &Sink::onStatus, &Sink::onData, kAllMedia, &sink, 0x00020000); },
       NETSDK_ERROR_VERSION},
      {"no connections", [&] { return DataBroker_Initial(&h, 0, nullptr, &Sink::onData, kAllMedia, &sink, NETSDK_VERSION); },
       NETSDK_ERROR_ARGUMENT},
      {"no media", [&] { return DataBroker_Initial(&h, 4, nullptr, &Sink::onData, 0x8, &sink, NETSDK_VERSION); },
       NETSDK_ERROR_ARGUMENT},
      {"no data callback", [&] { return DataBroker_Initial(&h, 4, nullptr, nullptr, kAllMedia, &sink, NETSDK_VERSION); },
       NETSDK_ERROR_ARGUMENT},
      {"no handle", [&] { return DataBroker_Initial(nullptr, 4, nullptr, &Sink::onData, kAllMedia, &sink, NETSDK_VERSION); },
       NETSDK_ERROR_ARGUMENT},
      {"decoder of another major version",
       [&] { return AvSynchronizer_InitialEx(&h, 4, NETSDK_DISPLAY_NONE, 0, 0x00020000, 0); }, NETSDK_ERROR_VERSION},
      {"decoder with a display", [&] { return AvSynchronizer_InitialEx(&h, 4, 1, 0, NETSDK_VERSION, 0); },
       NETSDK_ERROR_UNSUPPORTED},
      {"decoder without channels",
       [&] { return AvSynchronizer_InitialEx(&h, 0, NETSDK_DISPLAY_NONE, 0, NETSDK_VERSION, 0); }, NETSDK_ERROR_ARGUMENT},
  };
  // Each row must give its error and leave h null.
  for (const Row& row : brokerRows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.call(), row.expected);
    EXPECT_EQ(h, nullptr);
  }

  // Pushed into the fixture's deque, so TearDown releases it.
  avsyncs.push_back(nullptr);
  NETSDK_HANDLE& avsync = avsyncs.back();
  // Two decoder channels at most.
  ASSERT_EQ(AvSynchronizer_InitialEx(&avsync, 2, NETSDK_DISPLAY_NONE, 0, NETSDK_VERSION, 0), NETSDK_OK);
  NETSDK_HANDLE channel = nullptr;
  // Each call writes the new handle into channel, overwriting the last.
  const auto create = [&](unsigned number, unsigned format) {
    const NETSDK_DECODER_OPTIONS options{0, number, format, 0};
    return AvSynchronizer_CreateDecoderChannel(avsync, &channel, &options);
  };
  // Channel 0 is refused, and format 2 is not supported.
  EXPECT_EQ(create(0, NETSDK_FORMAT_UYVY), NETSDK_ERROR_ARGUMENT) << "channel 0";
  EXPECT_EQ(create(1, 2), NETSDK_ERROR_UNSUPPORTED) << "another format";
  EXPECT_EQ(AvSynchronizer_CreateDecoderChannel(avsync, &channel, nullptr), NETSDK_ERROR_ARGUMENT);
  ASSERT_EQ(create(1, NETSDK_FORMAT_UYVY), NETSDK_OK);
  // Kept to delete it later.
  NETSDK_HANDLE first = channel;
  ASSERT_EQ(create(2, NETSDK_FORMAT_UYVY), NETSDK_OK);
  // A third channel is refused: the limit is two.
  EXPECT_EQ(create(3, NETSDK_FORMAT_UYVY), NETSDK_ERROR_LIMIT);
  // Deleting nulls the handle and frees room.
  ASSERT_EQ(AvSynchronizer_DeleteDecoderChannel(avsync, &first), NETSDK_OK);
  EXPECT_EQ(first, nullptr);
  // Number 3 is accepted once a channel is gone: the limit counts channels, not numbers.
  EXPECT_EQ(create(3, NETSDK_FORMAT_UYVY), NETSDK_OK) << "room again";

  // channel is now the third created; only UYVY output is supported.
  EXPECT_EQ(AvSynchronizer_SetChannelOption(channel, NETSDK_OPTION_OUTPUT_FORMAT, NETSDK_FORMAT_UYVY, 0), NETSDK_OK);
  EXPECT_EQ(AvSynchronizer_SetChannelOption(channel, NETSDK_OPTION_OUTPUT_FORMAT, 2, 0), NETSDK_ERROR_UNSUPPORTED);
  // Key-frames-only takes 0 or 1; 2 is an argument error, as is an unknown option such as 99.
  EXPECT_EQ(AvSynchronizer_SetChannelOption(channel, NETSDK_OPTION_KEY_FRAMES_ONLY, 2, 0), NETSDK_ERROR_ARGUMENT);
  EXPECT_EQ(AvSynchronizer_SetChannelOption(channel, 99, 0, 0), NETSDK_ERROR_ARGUMENT);
}

// ---------------------------------------------------------------- handles

TEST_F(NetSdkTest, CallsWithHandlesThatAreNotLiveAreRefused) {
  Sink& sink = newSink();
  NETSDK_HANDLE& broker = newBroker(sink);
  // Live but never connected.
  const NETSDK_HANDLE live = newConnection(broker, "cam-live", 1);
  // The value is kept, because deleting nulls the variable.
  NETSDK_HANDLE deletedConnection = newConnection(broker, "cam-gone", 2);
  const NETSDK_HANDLE deletedValue = deletedConnection;
  ASSERT_EQ(DataBroker_DeleteConnection(broker, &deletedConnection), NETSDK_OK);
  NETSDK_HANDLE releasedBroker = nullptr;
  // Made here and not through newBroker, since it is released at once.
  ASSERT_EQ(DataBroker_Initial(&releasedBroker, 1, nullptr, &Sink::onData, kAllMedia, &sink, NETSDK_VERSION),
            NETSDK_OK);
  const NETSDK_HANDLE releasedBrokerValue = releasedBroker;
  ASSERT_EQ(DataBroker_Release(&releasedBroker), NETSDK_OK);
  const NETSDK_HANDLE decoder = newDecoderChannel();
  // The synchronizer newDecoderChannel pushed last, owner of decoder.
  NETSDK_HANDLE& avsync = avsyncs.back();
  NETSDK_HANDLE deletedDecoder = nullptr;
  // Number 2, as decoder has number 1.
  const NETSDK_DECODER_OPTIONS decoderOptions{0, 2, NETSDK_FORMAT_UYVY, 0};
  ASSERT_EQ(AvSynchronizer_CreateDecoderChannel(avsync, &deletedDecoder, &decoderOptions), NETSDK_OK);
  const NETSDK_HANDLE deletedDecoderValue = deletedDecoder;
  ASSERT_EQ(AvSynchronizer_DeleteDecoderChannel(avsync, &deletedDecoder), NETSDK_OK);

  // Addresses the SDK never handed out; each must be refused with NETSDK_ERROR_HANDLE.
  int onTheStack = 0;
  std::vector<std::uint8_t> heap(64);
  struct Bad {
    const char* label;
    NETSDK_HANDLE handle;
  };
  const Bad bad[] = {
      {"null", nullptr},
      {"an address on the stack", &onTheStack},
      {"an address on the heap", heap.data()},
      {"a deleted connection", deletedValue},
      {"a released broker", releasedBrokerValue},
      {"a deleted decoder channel", deletedDecoderValue},
  };
  // Valid arguments for everything but the handle, so only the handle can cause a refusal.
  const NETSDK_CONNECTION_OPTIONS options = optionsFor("cam", 1);
  const NETSDK_DECODER_OPTIONS channelOptions{0, 1, NETSDK_FORMAT_UYVY, 0};
  std::vector<std::uint8_t> buffer(kWidth * kHeight * 2);
  NETSDK_PICTURE picture{buffer.data(), static_cast<unsigned>(buffer.size()), 0, 0, 0, 0};
  // An empty packet; a handle error is expected before anything about the packet.
  const NETSDK_PACKET packet{};
  int decoded = 0;
  struct Call {
    const char* label;
    std::function<int(NETSDK_HANDLE)> call;
  };
  // Release lambdas take the handle by value, so nulling only touches the copy.
  const Call calls[] = {
      {"Release", [](NETSDK_HANDLE h) { return DataBroker_Release(&h); }},
      {"CreateConnection", [](NETSDK_HANDLE h) { NETSDK_HANDLE c = nullptr; return DataBroker_CreateConnection(h, &c); }},
      {"SetConnectionOptions", [&](NETSDK_HANDLE h) { return DataBroker_SetConnectionOptions(h, &options); }},
      {"Connect", [](NETSDK_HANDLE h) { return DataBroker_Connect(h); }},
      {"WaitForConnection", [](NETSDK_HANDLE h) { return DataBroker_WaitForConnection(h, 0); }},
      {"ForceIFrame", [](NETSDK_HANDLE h) { return DataBroker_ForceIFrame(h); }},
      {"Disconnect", [](NETSDK_HANDLE h) { return DataBroker_Disconnect(h); }},
      {"DeleteConnection of the live broker", [&](NETSDK_HANDLE h) { return DataBroker_DeleteConnection(broker, &h); }},
      {"DeleteConnection by a bad broker",
       [&](NETSDK_HANDLE h) { NETSDK_HANDLE c = live; return DataBroker_DeleteConnection(h, &c); }},
      {"AvSynchronizer_Release", [](NETSDK_HANDLE h) { return AvSynchronizer_Release(&h); }},
      {"CreateDecoderChannel",
       [&](NETSDK_HANDLE h) { NETSDK_HANDLE c = nullptr; return AvSynchronizer_CreateDecoderChannel(h, &c, &channelOptions); }},
      {"SetChannelOption", [](NETSDK_HANDLE h) { return AvSynchronizer_SetChannelOption(h, NETSDK_OPTION_KEY_FRAMES_ONLY, 0, 0); }},
      {"DecodeVideo", [&](NETSDK_HANDLE h) { return AvSynchronizer_DecodeVideo(h, &packet, &picture, &decoded); }},
      {"StopChannel", [](NETSDK_HANDLE h) { return AvSynchronizer_StopChannel(h); }},
      {"DeleteDecoderChannel of the live decoder",
       [&](NETSDK_HANDLE h) { return AvSynchronizer_DeleteDecoderChannel(avsync, &h); }},
      {"DeleteDecoderChannel by a bad decoder",
       [&](NETSDK_HANDLE h) { NETSDK_HANDLE c = decoder; return AvSynchronizer_DeleteDecoderChannel(h, &c); }},
  };
  // Every call with every bad handle: sixteen calls times six handles, 96 checks.
  for (const Call& call : calls)
    for (const Bad& b : bad) {
      SCOPED_TRACE(std::string(call.label) + " with " + b.label);
      EXPECT_EQ(call.call(b.handle), NETSDK_ERROR_HANDLE);
    }
  // Handles of another kind: a connection is no broker, a broker no
  // connection, a decoder channel neither.
  EXPECT_EQ(DataBroker_Connect(broker), NETSDK_ERROR_HANDLE);
  // A decoder channel is not a connection, nor a broker.
  EXPECT_EQ(DataBroker_Connect(decoder), NETSDK_ERROR_HANDLE);
  NETSDK_HANDLE created = nullptr;
  // A connection cannot create connections.
  EXPECT_EQ(DataBroker_CreateConnection(live, &created), NETSDK_ERROR_HANDLE);
  // A connection is not a decoder channel.
  EXPECT_EQ(AvSynchronizer_StopChannel(live), NETSDK_ERROR_HANDLE);
  // A connection deleted through a broker it does not belong to stays.
  Sink& otherSink = newSink();
  NETSDK_HANDLE& other = newBroker(otherSink);
  NETSDK_HANDLE notOthers = live;
  // A broker may delete only its own connections; the handle it is given stays unchanged.
  EXPECT_EQ(DataBroker_DeleteConnection(other, &notOthers), NETSDK_ERROR_HANDLE);
  EXPECT_EQ(notOthers, live);
  // Null pointers to handles.
  EXPECT_EQ(DataBroker_Release(nullptr), NETSDK_ERROR_ARGUMENT);
  EXPECT_EQ(DataBroker_CreateConnection(broker, nullptr), NETSDK_ERROR_ARGUMENT);
  EXPECT_EQ(DataBroker_DeleteConnection(broker, nullptr), NETSDK_ERROR_ARGUMENT);
  EXPECT_EQ(AvSynchronizer_Release(nullptr), NETSDK_ERROR_ARGUMENT);
  EXPECT_EQ(AvSynchronizer_DeleteDecoderChannel(avsync, nullptr), NETSDK_ERROR_ARGUMENT);

  // The live objects were not disturbed.
  ASSERT_EQ(DataBroker_Connect(live), NETSDK_OK);
  // The live connection, after all the refused calls, connects normally.
  EXPECT_EQ(DataBroker_WaitForConnection(live, kPatienceMs), NETSDK_OK);
  // The live decoder channel still stops.
  EXPECT_EQ(AvSynchronizer_StopChannel(decoder), NETSDK_OK);
}

// ---------------------------------------------------------------- models

TEST_F(NetSdkTest, ModelListComesFromTheBuiltInListOrTheModelsFile) {
  struct Row {
    const char* label;
    std::optional<std::string> file;
    std::vector<std::string> expected;  // empty: the built-in list, checked below
  };
  // The file row mixes padded names, a blank line, a line starting with # and a CRLF ending,
  // expecting only the two trimmed names; an empty file yields an empty list, not the built-in
  // one.
  const Row rows[] = {
      {"built in", std::nullopt, {}},
      {"from the file", "  CAM-A \n\n# a note\nCAM-B-VVTK\r\n", {"CAM-A", "CAM-B-VVTK"}},
      {"an empty file", "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Removed each row, so the built-in row runs without a file.
    std::filesystem::remove(folder() + "/models");
    if (row.file) writeControl("models", *row.file);
    char** list = nullptr;
    // 99, so that a call leaving count unset shows.
    unsigned count = 99;
    ASSERT_EQ(SrvDepResource_EnumerateSupportingMode(&list, &count), NETSDK_OK);
    // Copied into strings before the list is freed.
    const std::vector<std::string> got(list, list + count);
    // With a file the list is exactly its names, empty file included.
    if (row.file) {
      EXPECT_EQ(got, row.expected);
    } else {
      // The built-in list holds each of these once.
      for (const char* name : {"IP7137-VVTK", "IP7139-VVTK-R2", "VS7100-VVTK", "GENERIC-RTSP", "MJPEG-ONLY"})
        EXPECT_EQ(std::count(got.begin(), got.end(), name), 1) << name;
      // Names containing -VVTK after their first character.
      const auto withTag = std::count_if(got.begin(), got.end(), [](const std::string& n) {
        const std::size_t at = n.find("-VVTK");
        return at != std::string::npos && at > 0;
      });
      EXPECT_GE(withTag, 2);
      // At least two names without that tag.
      EXPECT_GE(static_cast<std::ptrdiff_t>(got.size()) - withTag, 2) << "names without the tag";
    }
    // An empty list comes back as a null pointer.
    if (count == 0) {
      EXPECT_EQ(list, nullptr);
    }
    if (count > 0) {
      // A wrong count is refused, and the list stays owned by the caller.
      EXPECT_EQ(SrvDepResource_FreeFriendlyNameList(&list, count + 1), NETSDK_ERROR_ARGUMENT) << "wrong count";
    }
    // Kept to try freeing the same list twice.
    char** copy = list;
    // Freeing nulls the caller's pointer.
    ASSERT_EQ(SrvDepResource_FreeFriendlyNameList(&list, count), NETSDK_OK);
    EXPECT_EQ(list, nullptr);
    if (copy) {
      // A list already freed is refused as a handle error.
      EXPECT_EQ(SrvDepResource_FreeFriendlyNameList(&copy, count), NETSDK_ERROR_HANDLE) << "freed twice";
    }
  }

  // A list the SDK did not make.
  char* notOurs[] = {nullptr};
  char** foreign = notOurs;
  // Refused: only lists from EnumerateSupportingMode can be freed.
  EXPECT_EQ(SrvDepResource_FreeFriendlyNameList(&foreign, 1), NETSDK_ERROR_HANDLE);
  // Null pointers are argument errors.
  EXPECT_EQ(SrvDepResource_FreeFriendlyNameList(nullptr, 0), NETSDK_ERROR_ARGUMENT);
  unsigned count = 0;
  char** list = nullptr;
  EXPECT_EQ(SrvDepResource_EnumerateSupportingMode(nullptr, &count), NETSDK_ERROR_ARGUMENT);
  EXPECT_EQ(SrvDepResource_EnumerateSupportingMode(&list, nullptr), NETSDK_ERROR_ARGUMENT);
}

}  // namespace
