// Codecs: turn the current frame of an image buffer into one compressed frame
// in the buffer's compressed buffer, or the reverse.
//
// A codec works on one dvrImage, which it watches (mask 2): when the image is
// destroyed first the codec forgets it, and every later open, compress and
// decompress returns false. The codec does not own the image.
//
// The codecs there are, with their names, settings and coders: the codec
// table (pipeline/codec_table.h).
//
// Threads: the capture thread compresses (or a receiving thread decompresses)
// one frame at a time while holding the camera's codec and image locks; the
// codec's own recursive lock guards open, compress, decompress and the setters
// against setting changes from the command thread. Opening and closing a
// library context takes the process-wide library lock as well, since the
// library's open is not safe to run concurrently. Nothing is allocated per
// frame: library frames, conversion contexts and buffers are made by open
// (the decoder's conversion context by the first picture it gives).
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/object.h"

class dvrImage;
struct dvrCodecRow;

// Mode bits of a codec.
inline constexpr int dvrCODEC_COMPRESS = 1;
inline constexpr int dvrCODEC_DECOMPRESS = 2;

// Serialises every open and close of a codec library context in the process.
std::mutex& dvrCodecLibraryLock();

// The key interval new codecs start with: the global setting "keyinterval",
// 5 when there are no global settings (or the setting is not declared).
int dvrDefaultKeyInterval();

class dvrCodec : public dvrObserver {
 public:
  // Attaches to the image (mask 2); a null image gives a codec that never opens.
  dvrCodec(dvrImage* image, int mode);
  ~dvrCodec() override;

  // Forgets the image when it reports its destruction (code 2).
  void update(dvrNotifier* notifier, std::uint32_t codes) override;

  // Prepares the library contexts for the image's size; false without an
  // image or when the library cannot provide the codec or refuses the
  // settings. Opening again replaces the previous contexts.
  virtual bool open();
  // Current frame -> compressed buffer, compressed size and key-frame flag.
  virtual bool compress();
  // Compressed buffer and size -> current frame and key-frame flag.
  virtual bool decompress();

  // 0..100; other values are refused (false) and the quality is kept.
  bool setQuality(int quality);
  void setKeyInterval(int frames);
  // 1..30; other values are refused (false) and the rate is kept.
  bool setFrameRate(int rate);

  int quality() const;
  int keyInterval() const;
  int frameRate() const;
  int mode() const { return mode_; }
  bool isOpened() const;
  dvrImage* image() const;
  // The four characters, terminated.
  const char* fourcc() const { return fourcc_; }

 protected:
  void setFourcc(std::string_view name);
  std::recursive_mutex& codecLock() const { return codecLock_; }

  // All guarded by codecLock_.
  dvrImage* image_;
  int quality_ = 80;
  int keyInterval_;
  int frameRate_ = 25;
  bool opened_ = false;

 private:
  const int mode_;
  char fourcc_[5] = {'N', 'U', 'L', 'L', '\0'};
  mutable std::recursive_mutex codecLock_;
};

// MPEG-4, MPEG-2, MPEG-1 and Motion JPEG through libavcodec.
class dvrCodec_ffmpeg : public dvrCodec {
 public:
  enum Kind : int { MPEG4 = 0, MPEG2 = 1, MPEG1 = 2, MJPEG = 3, NULL_MJPEG = 4 };

  // The codec of a row of the codec table (its library codec name and
  // fourcc). A row whose frames are all key frames (Motion JPEG) starts with
  // a key interval of 1 instead of the global one.
  dvrCodec_ffmpeg(dvrImage* image, int mode, const dvrCodecRow& row);
  // The same for the row of a kind; kinds outside 0..4 give a codec that
  // never opens.
  dvrCodec_ffmpeg(dvrImage* image, int mode, int kind);
  ~dvrCodec_ffmpeg() override;

  bool open() override;
  bool compress() override;
  bool decompress() override;

  int kind() const { return kind_; }

  // The encoder's frame rate. A recording codec is opened at a fixed 12
  // frames a second (2 when every frame is a key frame) whatever setFrameRate
  // says: its frames carry their own times, and the rate only paces the bit
  // rate control. A stream written as a file of its own (the video export)
  // declares setFrameRate's rate instead, once this is on; it takes effect
  // with the next open. MPEG-1 names 5, 10, 12, 15, 24, 25 and 30 frames a
  // second exactly; it opens at every other rate from 1 to 30 as well, its
  // stream then naming the nearest of those (1 to 7 become 5).
  void setDeclaredFrameRate(bool on);
  bool declaresFrameRate() const;

  // Encoder bit rates for a picture width and quality, computed in 64 bits
  // and clamped to the int range: at open width * (quality + 30) * 10000 / 352,
  // per compressed frame width * quality * 180.
  static int openBitRate(int width, int quality);
  static int frameBitRate(int width, int quality);

  // What the opened encoder context holds (zeros without one): the bit rate
  // it was opened with, its present bit rate, frame rate and key-frame spacing.
  struct EncoderState {
    std::int64_t openBitRate = 0;
    std::int64_t bitRate = 0;
    int frameRate = 0;
    int gopSize = 0;
  };
  EncoderState encoderState() const;

  // The size the last decompress's packet decoded to, before any scaling to
  // the image's size; 0 x 0 when it gave no picture (a packet that does not
  // decode, or one the decoder holds back).
  struct PictureSize {
    int width = 0;
    int height = 0;
  };
  PictureSize decodedSize() const;

  // Decoding a stream whose frames may be reordered (the row's `reorders`).
  // The time of the next packet given to decompress, on any clock (e.g.
  // presentation microseconds); the picture that comes out carries its
  // packet's time (decodedTime), which for such streams may be an earlier
  // packet's. kNoTime when unknown.
  static constexpr std::int64_t kNoTime = INT64_MIN;
  void setPacketTime(std::int64_t time);
  std::int64_t decodedTime() const;
  // Whether the last decompress's packet was taken by the decoder (it may
  // give its picture only with a later packet), and the picture size its
  // parameter sets name (0 x 0 before any).
  bool packetAccepted() const;
  PictureSize streamSize() const;
  // Decodes the compressed buffer as a picture on its own (a key frame shown
  // without the frames after it): the decoder gives every picture it holds
  // back and then starts afresh, so the picture comes out now whatever the
  // stream's reordering. Otherwise as decompress.
  bool decompressAlone();
  // Gives the next picture the decoder holds back (the stream ended, or the
  // picture wanted lies beyond the frames there are), one a call: true when
  // one came out; false once none is left, and the decoder then starts
  // afresh (a key frame must come next).
  bool drainPictures();
  // Forgets what the decoder holds (pictures held back, references): the
  // next packet must be a key frame. For a decode that starts again from a
  // key frame rather than going on.
  void restartDecoding();
  // Only the picture whose packet time equals this one is written into the
  // image (the others are decoded and dropped); kNoTime writes every picture.
  void setWantedTime(std::int64_t time);
  bool reorders() const { return reorders_; }

 private:
  struct Library;
  void closeContexts();

  enum class Feed { packet, alone, drain };
  bool decode(Feed feed);

  int kind_ = -1;            // the kind of the row, -1 for a row of no kind
  int codecId_ = 0;          // the library's codec id (0: none, the codec never opens)
  bool everyFrameKey_ = false;
  bool reorders_ = false;
  std::int64_t packetTime_ = kNoTime;   // guarded by codecLock()
  std::int64_t decodedTime_ = kNoTime;  // guarded by codecLock()
  std::int64_t wantedTime_ = kNoTime;   // guarded by codecLock()
  bool accepted_ = false;               // guarded by codecLock()
  bool draining_ = false;               // guarded by codecLock()
  bool declaredFrameRate_ = false;  // guarded by codecLock()
  PictureSize decoded_;             // guarded by codecLock()
  std::unique_ptr<Library> lib_;    // guarded by codecLock()
};

// Theora through libtheora. Frames are coded at the picture size raised to
// multiples of 16, with the picture centred at even offsets.
class dvrCodec_theora : public dvrCodec {
 public:
  dvrCodec_theora(dvrImage* image, int mode);
  ~dvrCodec_theora() override;

  bool open() override;
  bool compress() override;
  bool decompress() override;

  struct Geometry {
    int frameWidth = 0;   // picture width raised to a multiple of 16
    int frameHeight = 0;  // picture height raised to a multiple of 16
    int offsetX = 0;      // ((frameWidth - width) / 2) with bit 0 cleared
    int offsetY = 0;
  };
  static Geometry geometryFor(int width, int height);
  // The geometry of the last open (zeros before).
  Geometry geometry() const;
  // The granule position the next decompressed packet gets: 0, 1, 2, 3, 4,
  // 40, 41, ..., 44, 80, ...
  std::int64_t packetCounter() const;

 private:
  struct Library;
  void clearStates();

  std::unique_ptr<Library> lib_;  // guarded by codecLock()
};

// The three header packets (identification, comment, setup) of a Theora
// stream of dvrCodec_theora's frames at a picture size, for a container that
// holds such frames: the frames carry no headers of their own, and the setup
// header is the same whatever the quality or key interval they were coded
// with. The identification says framesPerSecond frames a second and key-frame
// granule shift keyShift (0..31): neither changes how a frame decodes, but a
// container that counts time in frames (Ogg) reads its times from them.
// False for sizes or values out of range, or when libtheora refuses them.
bool dvrTheoraStreamHeaders(int width, int height, int framesPerSecond, int keyShift,
                            std::array<std::vector<std::uint8_t>, 3>& packets);

// The codec of the table's row made for the name (compared exactly: "MPG4",
// "H263", ...); any other name gives no codec. The codec is not opened.
std::unique_ptr<dvrCodec> dvrMakeCodec(dvrImage* image, int mode, std::string_view name);
// The name to make the codec of a camera's `codec` setting with: its row's;
// -1 "NULL" (no codec); any other value the table's first codec ("MPG4").
const char* dvrCodecNameForSetting(int value);
