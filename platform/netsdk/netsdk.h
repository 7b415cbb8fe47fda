/* The network camera library, as the recorder's network camera board calls
 * it: a data broker that holds connections to cameras and hands their media
 * packets to the caller's callbacks, a decoder ("AV synchronizer") that
 * turns video packets into pictures, and the list of camera models the
 * library can talk to.
 *
 * This build simulates the cameras; it opens no network connection. Every
 * camera sends video packets of kind 1 at a steady rate and, when the media
 * asked for include audio, an audio packet (kind 3) after every fifth video
 * packet; the packets are the library's own small encoding,
 * which the decoder here turns into generated pictures: colour bars with a
 * white square that moves a little with every packet. The simulation is
 * driven by plain text files in the control folder "<root>/netsdk/" (see
 * NETSDK_SimSetControlRoot), all optional and read again whenever they
 * matter:
 *   models       the supported model names, one a line; replaces the
 *                built-in list (read by the enumeration and by Connect)
 *   unreachable  host names, one a line: a connection to a listed host
 *                fails; a connected one listed later is lost (read at the
 *                end of the connect delay and on every packet tick)
 *   stall        host names, one a line: their connections stay connected
 *                but deliver nothing while listed (read on every tick)
 *   rate         video packets a second of every connection, 1..1000,
 *                default 25 (read on every tick)
 *   size         the picture size as "<width>x<height>", default 352x288;
 *                the width is rounded down to even, both sides are kept in
 *                16..4096 (read on every tick; a change makes a key frame)
 *   delay        the simulated connect time in milliseconds, 0..60000,
 *                default 20 (read by the connection when it starts)
 * Written by the library (best effort: a folder that cannot be written
 * fails no call):
 *   connections.log  one line per event, "<event> host=<host> port=<port>
 *                channel=<channel> model=<model> user=<user>", with the
 *                events connect (a Connect call that started a connection),
 *                failed, lost (the connection's own thread) and disconnect
 *                (the Disconnect, DeleteConnection or Release that ended a
 *                connection started by a connect line).
 *
 * Results: every function answers NETSDK_OK or one of the NETSDK_ERROR_*
 * codes below. Pointers and handles are checked on every call: a null
 * pointer, a handle this library did not give out, a deleted one or one of
 * another kind is refused without harm. Functions that delete an object
 * set the caller's handle to NULL.
 *
 * Threads: every function may be called from any thread at the same time.
 * Each connection has a thread of its own, which runs that connection's
 * callbacks one after the other; callbacks of different connections run on
 * different threads, at the same time. See DataBroker_Disconnect for when
 * callbacks end.
 */
#ifndef TAVEL_PLATFORM_NETSDK_NETSDK_H
#define TAVEL_PLATFORM_NETSDK_NETSDK_H

/* The interface version the caller is built against, to pass to
 * DataBroker_Initial and AvSynchronizer_InitialEx: a version with another
 * major number (the upper 16 bits) is refused. */
#define NETSDK_VERSION 0x00010000u

/* Results. */
#define NETSDK_OK 0
#define NETSDK_ERROR_ARGUMENT (-1)      /* a null pointer, a value out of range, an empty host */
#define NETSDK_ERROR_HANDLE (-2)        /* not a live handle of that kind */
#define NETSDK_ERROR_STATE (-3)         /* not possible now (see the function) */
#define NETSDK_ERROR_TIMEOUT (-4)       /* WaitForConnection: still connecting */
#define NETSDK_ERROR_FAILED (-5)        /* the connection failed or was lost */
#define NETSDK_ERROR_UNKNOWN_MODEL (-6) /* Connect: the model is not in the model list */
#define NETSDK_ERROR_LIMIT (-7)         /* no more connections or decoder channels */
#define NETSDK_ERROR_VERSION (-8)       /* another major interface version */
#define NETSDK_ERROR_UNSUPPORTED (-9)   /* an output format, display mode or protocol not offered */
#define NETSDK_ERROR_BUFFER (-10)       /* DecodeVideo: no output buffer, or one too small */
#define NETSDK_ERROR_NOT_VIDEO (-11)    /* DecodeVideo: an audio packet or an unknown kind */
#define NETSDK_ERROR_CORRUPT (-12)      /* DecodeVideo: bytes that are not a packet of this library */

/* Data kinds of media packets. */
#define NETSDK_KIND_MPEG4 1
#define NETSDK_KIND_MJPEG 2
#define NETSDK_KIND_AUDIO 3
#define NETSDK_KIND_H264 4

/* The media a broker delivers (DataBroker_Initial's mediaMask). */
#define NETSDK_MEDIA_VIDEO 0x1u
#define NETSDK_MEDIA_AUDIO 0x2u

/* Connection states, reported through the status callback. */
#define NETSDK_STATUS_CONNECTING 1   /* the connection's thread has started */
#define NETSDK_STATUS_CONNECTED 2    /* data follows */
#define NETSDK_STATUS_DISCONNECTED 3 /* lost from the camera's side; nothing follows */
#define NETSDK_STATUS_FAILED 4       /* the camera could not be reached; nothing follows */

/* Transport protocols of the connection options (recorded, not simulated). */
#define NETSDK_PROTOCOL_TCP 1
#define NETSDK_PROTOCOL_UDP 2
#define NETSDK_PROTOCOL_HTTP 3

/* Decoder output formats and display modes. */
#define NETSDK_FORMAT_UYVY 3  /* packed 4:2:2, bytes U Y V Y for every two pixels */
#define NETSDK_DISPLAY_NONE 0 /* pictures go to the caller's buffers only */

/* Decoder channel options (AvSynchronizer_SetChannelOption). */
#define NETSDK_OPTION_OUTPUT_FORMAT 1 /* value: NETSDK_FORMAT_UYVY, the only one */
#define NETSDK_OPTION_KEY_FRAMES_ONLY 2 /* value 1: decode key frames only, 0: all (default) */

typedef void* NETSDK_HANDLE;

/* One media packet, as handed to the data callback. The bytes and the record
 * are valid during the call only: copy what is kept. */
typedef struct NETSDK_PACKET {
  int kind;                   /* NETSDK_KIND_* */
  const unsigned char* data;  /* the packet's bytes */
  unsigned size;              /* number of bytes at data */
  unsigned width;             /* video: the picture size; 0 for audio */
  unsigned height;
  int keyFrame;               /* video: 1 for a key frame, else 0 */
  unsigned seconds;           /* capture time, seconds since 1970 (UTC) */
  unsigned milliseconds;      /* and milliseconds, 0..999 */
  unsigned sequence;          /* counts the connection's packets of this media
                                 (video and audio apart) from 0 at Connect */
} NETSDK_PACKET;

/* The options of a connection (DataBroker_SetConnectionOptions). */
typedef struct NETSDK_CONNECTION_OPTIONS {
  unsigned channel;           /* 1-based; handed to the data callback as is */
  unsigned videoChannel;      /* the camera's video input, 1..255; 0 means 1 */
  unsigned audioChannel;      /* the camera's audio input, 1..255; 0 means 1 */
  unsigned port;              /* 1..65535; 0 means 80 */
  const char* model;          /* a name of the model list; NULL means empty */
  const char* host;           /* host name or address; NULL means empty */
  const char* user;           /* NULL means empty */
  const char* password;       /* NULL means empty */
  unsigned protocol;          /* NETSDK_PROTOCOL_*; 0 means TCP */
  unsigned mediaMask;         /* 0: what the broker delivers; else NETSDK_MEDIA_*
                                 bits that narrow it */
  unsigned reserved[2];       /* ignored */
} NETSDK_CONNECTION_OPTIONS;

/* The options of a decoder channel. */
typedef struct NETSDK_DECODER_OPTIONS {
  int reserved;               /* ignored */
  unsigned channel;           /* 1-based, the caller's number for it */
  unsigned outputFormat;      /* NETSDK_FORMAT_UYVY, the only one */
  unsigned flags;             /* ignored; pass 0 */
} NETSDK_DECODER_OPTIONS;

/* The picture of AvSynchronizer_DecodeVideo: the caller fills the first two
 * fields, the decoder the others. */
typedef struct NETSDK_PICTURE {
  unsigned char* buffer;      /* where the picture goes */
  unsigned bufferSize;        /* bytes at buffer */
  unsigned width;             /* out: the picture's size */
  unsigned height;
  unsigned stride;            /* out: bytes from one row to the next (width * 2) */
  unsigned format;            /* out: NETSDK_FORMAT_UYVY */
} NETSDK_PICTURE;

/* The callbacks of a broker, called on the connection's own thread with the
 * context given to DataBroker_Initial. Their results are not used; return 0.
 * A callback must not block for long: the connection's next packet waits
 * for it. From inside a callback, the functions of this library may be
 * called, with the exceptions noted at DataBroker_Disconnect,
 * DataBroker_DeleteConnection and DataBroker_Release.
 *
 * status: connection is the connection's handle; p1 its host as a
 * const char*, valid during the call; p2 NULL. */
typedef int (*NETSDK_STATUS_CALLBACK)(void* context, NETSDK_HANDLE connection, unsigned status,
                                      void* p1, void* p2);
/* data: channel is the channel number of the connection's options; kind is
 * packet->kind. */
typedef int (*NETSDK_DATA_CALLBACK)(void* context, unsigned channel, int kind,
                                    const NETSDK_PACKET* packet);

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ data broker */

/* Makes a broker that holds at most maxConnections (1..1024) connections at
 * a time and delivers the media of mediaMask (NETSDK_MEDIA_* bits, at least
 * one). status may be NULL (no status reports); data may not. */
int DataBroker_Initial(NETSDK_HANDLE* broker, unsigned maxConnections, NETSDK_STATUS_CALLBACK status,
                       NETSDK_DATA_CALLBACK data, unsigned mediaMask, void* context,
                       unsigned version);
/* Disconnects and deletes every connection of the broker still there, then
 * the broker. When it returns, no callback of the broker runs or will run.
 * NETSDK_ERROR_STATE, doing nothing, from inside a callback of the broker. */
int DataBroker_Release(NETSDK_HANDLE* broker);

/* A new connection of the broker, without options and not connected;
 * NETSDK_ERROR_LIMIT when the broker holds maxConnections already. */
int DataBroker_CreateConnection(NETSDK_HANDLE broker, NETSDK_HANDLE* connection);
/* Copies the options; they take effect at the next Connect. Refused: a
 * channel of 0, a port above 65535, an input above 255, an unknown protocol
 * (NETSDK_ERROR_UNSUPPORTED), a mediaMask without a NETSDK_MEDIA_* bit. The
 * host and model are checked by Connect. */
int DataBroker_SetConnectionOptions(NETSDK_HANDLE connection, const NETSDK_CONNECTION_OPTIONS* options);
/* Starts connecting and returns at once: the connection's thread reports
 * CONNECTING, waits the connect delay and then reports CONNECTED and
 * delivers packets until disconnected, or reports FAILED (an unreachable
 * host) and ends. Sequence numbers start from 0 and the first video packet
 * is a key frame, then every 25th and the one after a ForceIFrame or a
 * change of picture size (the count of 25 starts again at each key frame).
 * Refused: no options set (NETSDK_ERROR_STATE), an empty host
 * (NETSDK_ERROR_ARGUMENT), a model not in the model list
 * (NETSDK_ERROR_UNKNOWN_MODEL), a connection already connecting or
 * connected (NETSDK_ERROR_STATE). A connection that failed, was lost or was
 * disconnected may connect again. */
int DataBroker_Connect(NETSDK_HANDLE connection);
/* Waits up to `milliseconds` for the connection to be connected: NETSDK_OK
 * when it is, NETSDK_ERROR_FAILED at once when it failed or was lost,
 * NETSDK_ERROR_TIMEOUT when still connecting after the time, and
 * NETSDK_ERROR_STATE when it is not connecting (never connected, or
 * disconnected meanwhile). From inside the connection's own callbacks it
 * does not wait. */
int DataBroker_WaitForConnection(NETSDK_HANDLE connection, unsigned milliseconds);
/* Makes the connection's next video packet a key frame (also when called
 * before Connect or from inside its callbacks). */
int DataBroker_ForceIFrame(NETSDK_HANDLE connection);
/* Stops the connection; disconnecting one that is not connected succeeds.
 * A disconnect is not reported through the status callback.
 * From any thread but the connection's own, it waits for a callback of the
 * connection that is running to return: when it returns, no callback of the
 * connection runs or will run. So it must not be called while holding a
 * lock that the connection's callbacks take.
 * From inside one of the connection's own callbacks, it cannot wait for
 * itself: it stops the connection and returns at once; the callback it was
 * called from is the connection's last one. (From a callback of another
 * connection it waits like any other caller: two callbacks that disconnect
 * each other's connections wait for each other.) */
int DataBroker_Disconnect(NETSDK_HANDLE connection);
/* Disconnects (as DataBroker_Disconnect from another thread) and deletes a
 * connection of the broker. NETSDK_ERROR_STATE, doing nothing, from inside
 * one of the connection's own callbacks. */
int DataBroker_DeleteConnection(NETSDK_HANDLE broker, NETSDK_HANDLE* connection);

/* ------------------------------------------------------------ decoder */

/* Makes a decoder with at most maxChannels (1..1024) channels. displayMode
 * must be NETSDK_DISPLAY_NONE; reserved and flags are ignored. */
int AvSynchronizer_InitialEx(NETSDK_HANDLE* avsync, int maxChannels, int displayMode, int reserved,
                             unsigned version, unsigned flags);
/* Deletes the decoder and its channels. */
int AvSynchronizer_Release(NETSDK_HANDLE* avsync);
/* A new decoder channel. Refused: a channel number of 0, an output format
 * other than NETSDK_FORMAT_UYVY (NETSDK_ERROR_UNSUPPORTED), more than
 * maxChannels (NETSDK_ERROR_LIMIT). */
int AvSynchronizer_CreateDecoderChannel(NETSDK_HANDLE avsync, NETSDK_HANDLE* channel,
                                        const NETSDK_DECODER_OPTIONS* options);
/* Sets a NETSDK_OPTION_*; NETSDK_ERROR_ARGUMENT for an unknown option or
 * value, NETSDK_ERROR_UNSUPPORTED for another output format. */
int AvSynchronizer_SetChannelOption(NETSDK_HANDLE channel, int option, unsigned value,
                                    unsigned reserved);
/* Decodes one video packet into picture->buffer (picture->width * height * 2
 * bytes, rows packed): NETSDK_OK, *decoded = 1 and the out fields set.
 * A new channel, and one after StopChannel, waits for a key frame: until
 * one comes, packets decode to nothing: NETSDK_OK with *decoded = 0 and the
 * picture left as it was (likewise non-key packets with
 * NETSDK_OPTION_KEY_FRAMES_ONLY).
 * Refused, in this order of checks, with *decoded = 0: a null packet,
 * picture or decoded (NETSDK_ERROR_ARGUMENT), a packet of another kind than
 * video (NETSDK_ERROR_NOT_VIDEO), bytes that are not a packet of this
 * library or whose kind or size do not match the record
 * (NETSDK_ERROR_CORRUPT), no buffer or one smaller than the picture
 * (NETSDK_ERROR_BUFFER: width, height, stride and format are then set to
 * what the picture needs). */
int AvSynchronizer_DecodeVideo(NETSDK_HANDLE channel, const NETSDK_PACKET* packet,
                               NETSDK_PICTURE* picture, int* decoded);
/* Drops the channel's decoding state: its next picture needs a key frame. */
int AvSynchronizer_StopChannel(NETSDK_HANDLE channel);
/* Deletes a channel of the decoder. */
int AvSynchronizer_DeleteDecoderChannel(NETSDK_HANDLE avsync, NETSDK_HANDLE* channel);

/* ------------------------------------------------------------ models */

/* The names of the supported camera models, in a list the library allocates:
 * *names gets an array of *count strings (NULL when there are none), which
 * SrvDepResource_FreeFriendlyNameList frees. The list is the control folder's
 * "models" file when there is one, else the built-in list. */
int SrvDepResource_EnumerateSupportingMode(char*** names, unsigned* count);
/* Frees a list of SrvDepResource_EnumerateSupportingMode and sets *names to
 * NULL. NETSDK_ERROR_HANDLE for a list it did not give out (or freed
 * already), NETSDK_ERROR_ARGUMENT for a count other than the list's. A NULL
 * *names with a count of 0 succeeds. */
int SrvDepResource_FreeFriendlyNameList(char*** names, unsigned count);

/* ------------------------------------------------------------ simulation */

/* Simulation only: the root of the control folder "<root>/netsdk/" (default
 * "sim" relative to the working directory; NULL or empty means that
 * default). Takes effect for every file read or written from then on,
 * also by connections already running. */
void NETSDK_SimSetControlRoot(const char* root);

#ifdef __cplusplus
}
#endif

#endif
