#pragma once
// The state of one playback and the records its threads share. The fields are grouped by the
// thread that writes them; each group says who reads them and what orders the two. Functions
// are declared below, grouped by the file that owns them.
//
// Threads of one playback: the player thread (event loop, refresh, drawing, all posting), the
// read_thread (opening, demultiplexing, seeking), one "decoder" thread per open stream, and
// SDL's audio callback thread.

#include "Engine.h"
#include "WindowMessages.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <SDL.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace velk {

// --- Modes, each a type of its own.

// The clock the others follow. VideoState::syncMode names the one wanted; MasterKind gives the
// one in use, which falls back when the wanted clock's stream is not open.
enum class MasterClock {
    Audio,    // the sound's clock, stamped by the audio callback: pictures wait or drop behind it
    Video,    // the front camera's clock: the sound is stretched or squeezed to follow it
    External, // a free-running clock, sped up or slowed down by how full the queues are
};

// What the player thread shows, decided by the read_thread once the streams are open.
enum class PictureMode {
    Undecided,  // the streams are not open yet: the player thread neither refreshes nor draws
    Pictures,   // a front camera is open: its pictures are shown as they fall due
    NoPictures, // no front camera: with sound, the windows are redrawn at a steady pace
};

// When a picture that is late may be dropped (IsLateEnoughToDrop), before it is queued and at
// display.
enum class LateDropMode {
    Never,
    Always,
    UnlessVideoMaster, // pictures that are themselves the master clock are never late
};

// Which time of a decoded picture becomes its presentation time.
enum class PictureTimestamp {
    BestEffort, // the decoder's best guess (frame->best_effort_timestamp)
    DecodeTime, // the decode timestamp of the picture's packet (frame->pkt_dts)
};

// --- Fixed settings the engine reads; nothing writes them.
struct EngineSettings {
    static constexpr bool reportProgress = true; // progress messages and the container dump
    static constexpr PictureTimestamp timestampSource = PictureTimestamp::BestEffort;
    static constexpr LateDropMode lateDropMode = LateDropMode::UnlessVideoMaster;
    static constexpr PictureMode initialPictureMode = PictureMode::Undecided; // the streams decide
    static constexpr int scalerFlags = SWS_BICUBIC;
    static constexpr MasterClock syncMode = MasterClock::Audio;
    static constexpr int frontWidth = 720;
    static constexpr int frontHeight = 405;
    static constexpr int rearWidth = 360;
    static constexpr int rearHeight = 202;
};

// --- Engine state that outlives a playback (program run). Everything a single playback needs
// lives in its VideoState, which each playback starts afresh.
// How seeks address the file: -1 not decided yet, 1 by byte position, 0 by time. The read_thread
// of the first playback that opens a file decides it and later playbacks keep it; the player
// thread reads it when it turns a seek command into a request.
extern std::atomic<int> byteSeekMode;

inline constexpr int kMaxFrameQueueSize = 16;
inline constexpr int kPacketNodeOverhead = 80; // bytes counted per queued packet besides payload
inline constexpr int kBufferCeilingBytes = 15 * 1024 * 1024;
inline constexpr int kEnoughPackets = 25;
// The device pads every telemetry line to at least this many bytes, and the panels' reader needs
// them: a shorter text packet is no device line.
inline constexpr int kMinTextPacketBytes = 80;
inline constexpr double kNoSyncThreshold = 10.0;
inline constexpr double kSyncThresholdMin = 0.01;
inline constexpr double kSyncThresholdMax = 0.1;
inline constexpr int kAudioDiffAverageCount = 20;
inline constexpr int kSampleCorrectionPercent = 10;
inline constexpr double kExternalSpeedMin = 0.900;
inline constexpr double kExternalSpeedMax = 1.010;
inline constexpr double kExternalSpeedStep = 0.001;
inline constexpr int kExternalLowPackets = 2;
inline constexpr int kExternalHighPackets = 10;

// SDL user events of the command channel (SDL_USEREVENT + n).
enum PlayerCommand : Uint32 {
    CmdStop = SDL_USEREVENT + 2,
    CmdQuit = SDL_USEREVENT + 3,
    CmdSeekToFraction = SDL_USEREVENT + 4,
    CmdSetVolume = SDL_USEREVENT + 5,
    CmdSwapViews = SDL_USEREVENT + 6,
    CmdFrameStep = SDL_USEREVENT + 7,   // user.code: +1 the next picture, -1 the previous one
    CmdShownMoment = SDL_USEREVENT + 8, // user.code: the tag, user.data1: the receiver's handle
};

// The one packet that marks a flush in every packet queue. Recognised by its data pointer.
extern AVPacket FlushMarker;
void PrepareFlushMarker();
inline bool IsFlushMarker(const AVPacket* pkt) { return pkt->data == FlushMarker.data; }

// --- Packet queue: read_thread produces, one decoder thread consumes.
struct PacketNode {
    AVPacket packet; // owns the payload through its reference (the marker owns nothing)
    PacketNode* next;
    int serial;
};

struct EncodedPacketQueue {
    PacketNode* first = nullptr; // guarded by mutex
    PacketNode* last = nullptr;  // guarded by mutex
    // Counters are changed under the mutex and may be read without it (buffer tests, refresh).
    std::atomic<int> packetCount{0};
    std::atomic<int> byteSize{0};
    std::atomic<std::int64_t> totalDuration{0};
    std::atomic<int> abortRequested{1};
    std::atomic<int> serial{0}; // raised under the mutex; clocks and consumers read it freely
    // A seek that lands on a picture rather than on the key picture it decodes from (a step
    // back): the read_thread sets both right after the flush that starts landingSerial, before
    // it queues a packet of it; the consumer then leaves out what of that serial lies before
    // landingTime (seconds), a camera keeping the last picture before it (Decoder.cpp).
    std::atomic<int> landingSerial{-1};
    std::atomic<double> landingTime{NAN};
    SDL_mutex* mutex = nullptr;
    SDL_cond* condition = nullptr;

    int Init();
    void Start();
    int Put(AVPacket* pkt); // takes the packet's reference, also on failure
    int PutEndMarker(int streamIndex);
    int Get(AVPacket* pkt, bool block, int* serialOut); // 1 taken, 0 empty, -1 aborted
    void Flush();
    void Abort();
    void Destroy();

private:
    int AppendLocked(AVPacket* pkt);
};

// What a queue's slot says of its decoded picture besides the picture itself.
struct PictureFacts {
    int serial = 0;
    double pts = NAN;
    double duration = 0;
    std::int64_t bytePosition = -1;
    int width = 0;
    int height = 0;
    std::int64_t sequence = 0; // the producer numbers its pictures 1, 2, ... as it queues them
};

// A picture that left the screen while paused, with what its slot said of it. Its frame is a
// frame of its own (a reference to the decoder's picture), swapped with a slot's when shown again.
struct KeptPicture : PictureFacts {
    AVFrame* frame = nullptr; // null: none kept (no rear picture was on the screen)
};
// Both cameras as they were on the screen together.
struct KeptView {
    KeptPicture front;
    KeptPicture rear;
};
// Views kept for steps back while paused: a step back over a picture shown moments ago shows it
// again at once, without a seek and the decoding from the key picture before it. Bounded, for
// memory: eight full-size pictures and their rear pictures.
inline constexpr std::size_t kKeptViews = 8;
// Views decoded behind the kept ones before a step back asks for them (BehindPictures.cpp): a
// second of pictures at 24 a second, asked for again once half of them are stepped over.
inline constexpr std::size_t kBehindViews = 24;
// The rear picture has no clock of its own: it moves only when the front picture does, to the
// latest rear picture that is not ahead of the front one by more than this.
inline constexpr double kRearTolerance = 0.5 / 60;

struct BehindDecoder;

struct QueuedFrame : PictureFacts {
    AVFrame* frame = nullptr; // allocated once with the queue, emptied on release
    AVSubtitle textItem{};
    bool hasTextItem = false;
};

// --- Frame queue: one decoder thread produces, one consumer (player thread or audio thread).
// Only the producer touches writeIndex, only the consumer readIndex and shownHeld; count is
// changed under the mutex. Slot contents are handed over by the ordering of Push and Next.
// shownHeld is atomic because the player thread asks whether the audio thread's queue has
// anything left (the end check).
struct DecodedFrameQueue {
    QueuedFrame slots[kMaxFrameQueueSize];
    int readIndex = 0;
    int writeIndex = 0;
    std::atomic<int> count{0};
    int capacity = 0;
    int holdShown = 0;
    std::atomic<int> shownHeld{0};
    std::int64_t pushedCount = 0; // producer only
    SDL_mutex* mutex = nullptr;
    SDL_cond* condition = nullptr;
    EncodedPacketQueue* packetQueue = nullptr;

    int Init(EncodedPacketQueue* queue, int requestedCapacity, int keepLast);
    void Destroy();
    void Signal();
    QueuedFrame* AwaitFreeSlot();
    void Push();
    QueuedFrame* AwaitFilledSlot();
    QueuedFrame* CurrentSlot() { return &slots[(readIndex + shownHeld) % capacity]; }
    QueuedFrame* FollowingSlot() { return &slots[(readIndex + shownHeld + 1) % capacity]; }
    QueuedFrame* LastShownSlot() { return &slots[readIndex]; }
    void Next();
    int Remaining() const { return count.load() - shownHeld; }
    std::int64_t LastShownPosition() const;

private:
    static void ReleaseSlot(QueuedFrame* slot);
};

// --- Clock. Written by the audio thread and the player thread, read everywhere: every field
// is guarded by the clock's own lock so a reader never sees a half-written clock.
struct PlaybackClock {
    double clockTime = NAN;
    double clockDrift = NAN;
    double lastStamped = 0;
    double clockSpeed = 1.0;
    int clockSerial = -1;
    int clockPaused = 0;
    const std::atomic<int>* queueSerial = nullptr; // serial the clock must match to be valid
    mutable std::mutex lock;
};

struct AudioFormatSpec {
    int sampleRate = 0;
    int channels = 0;
    AVChannelLayout channelLayout{};
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    int frameSize = 0;
    int bytesPerSecond = 0;
};

// What a texture holds: which camera's picture, which of its pictures, at what size. A redraw
// uploads a texture only when this differs from what it must show, so a swap, zoom or layout
// change shows at once, also while paused, and a plain redraw scales nothing.
enum class Camera { Front, Rear };
struct TextureContent {
    Camera camera = Camera::Front;
    std::int64_t sequence = 0; // 0: holds no picture
    int width = 0;
    int height = 0;
    bool operator==(const TextureContent&) const = default;
};

// What a video decoder leaves out while it cannot decode every picture in time, chosen on its
// own thread after each picture it gives (ChooseKeepingUp) and applied to each packet before it
// is sent (LeaveOutToKeepUp). Non-reference pictures go first, then the loop filter; only far
// behind (lost) are the pictures between key pictures left out. Reset by a flush.
struct KeepingUp {
    bool displayBound = false;      // the speed offers more pictures than a display shows
    bool skipNonReferences = false; // came out late: the non-reference pictures are not decoded
    bool skipLoopFilter = false;    // still late while skipping them: nor is the loop filter run
    bool keyOnly = false;           // lost: only key pictures are decoded
    bool referenceMissing = false;  // a reference picture was left out: none until a key picture
    int picturesSinceSkipping = 0;  // pictures given since skipNonReferences was set
    std::int64_t onTimeSince = 0;   // relative microseconds; 0 while not on time
};

// How a video stream's packets carry their NAL units, for telling non-reference pictures.
struct NalLayout {
    enum class Kind { NotRead, H264, Hevc, Other } kind = Kind::NotRead;
    int lengthSize = 0;     // bytes of each NAL unit's length prefix; 0: start codes
    int temporalLayers = 0; // HEVC: temporal sub-layers (0 not known)
};
// Reads a stream's NAL layout from its codec parameters.
NalLayout ReadNalLayout(const AVCodecParameters* parameters);
// Whether a packet holds a picture that no other picture refers to. False when that cannot be
// told (another codec, an unreadable packet): such a picture is never left out.
bool IsNonReferencePicture(const NalLayout& layout, const AVPacket* packet);
// Chooses what the decoder leaves out after it gave a picture. behind: the master clock minus
// the picture's time (NaN not known); picture: one picture's duration; exact: nothing may be
// left out (paused, landing a seek); now: relative microseconds.
void ChooseKeepingUp(KeepingUp* keep, double behind, double picture, bool displayBound, bool exact,
                     std::int64_t now);
// Whether the decoder leaves this packet out undecoded (LeaveOutToKeepUp for a decoder's state).
bool LeavesOut(KeepingUp* keep, const NalLayout& layout, const AVPacket* packet, bool exact);

// --- Decoder: owned by its decoder thread while it runs; created and freed by the read_thread
// (or ClosePlayback after the read_thread has ended).
struct StreamDecoder {
    AVPacket* currentPacket = nullptr; // packet last taken; the text thread reads its payload
    AVPacket* pendingPacket = nullptr; // packet the decoder refused for now (send again)
    EncodedPacketQueue* packets = nullptr;
    AVStream* stream = nullptr; // set before the thread starts; never changes while it runs
    AVCodecContext* codecContext = nullptr;
    int packetSerial = -1;
    int finishedSerial = 0;
    int packetPending = 0;
    SDL_cond* starvedSignal = nullptr;
    std::int64_t startTime = AV_NOPTS_VALUE;
    AVRational startTimeBase{0, 1};
    std::int64_t nextTime = AV_NOPTS_VALUE;
    AVRational nextTimeBase{0, 1};
    // Video decoders: what is left out to keep up with the clock (ChooseKeepingUp), and what
    // the packets themselves need to tell a non-reference picture (read once, from the stream's
    // extradata). pausedFlag and inexactSerial are set by the decoder thread when it starts.
    KeepingUp keepingUp;
    NalLayout nalLayout;
    bool countsFigures = false; // the front camera's decoder counts the pictures it leaves out
    const std::atomic<int>* pausedFlag = nullptr;
    std::atomic<int>* inexactSerial = nullptr;
    // Video decoders: the next packet is the first of a position (DecodeLeadPicture), and the
    // time of the picture given ahead, whose copy from the decoder itself is dropped.
    bool leadWanted = false;
    std::int64_t leadTime = AV_NOPTS_VALUE;
    bool skippingToLanding = false; // video decoders: non-reference pictures left out (landing)
    SDL_Thread* thread = nullptr;
};

// The four streams a playback may open, one role each.
enum class StreamRole { Audio, Front, Rear, Text };
inline constexpr StreamRole kStreamRoles[] = {StreamRole::Audio, StreamRole::Front,
                                              StreamRole::Rear, StreamRole::Text};
// The same roles, pictures first: the order of the flush on a seek (CarryOutSeek) and of the
// end-of-file markers.
inline constexpr StreamRole kPicturesFirst[] = {StreamRole::Front, StreamRole::Rear,
                                                StreamRole::Audio, StreamRole::Text};

// One role's fields of a VideoState, which keep their own names (audioStreamIndex, frontPackets,
// ...): VideoState::Stream gathers them, so that a step taken for every stream is written once.
struct PlaybackStream {
    std::atomic<int>& index; // -1 while the stream is not open
    AVStream*& stream;
    EncodedPacketQueue& packets;
    StreamDecoder& decoder;
    DecodedFrameQueue& frames;
    bool IsOpen() const { return index >= 0; }
};

enum class ReaderFate { Running, Ended, LeftAlone };

struct VideoState {
    PlaybackStream Stream(StreamRole role);

    // --- Threads and input. read_thread writes container and the stream fields while opening,
    // before it starts any decoder; the player thread reads only what is published below.
    SDL_Thread* readThread = nullptr;
    // A read blocked on a stalled card may not come back for minutes, and the interrupt callback
    // is asked only between reads: ClosePlayback waits a bounded time for the read_thread and
    // then leaves it to end alone. Whichever of the two threads comes second frees what they
    // share (FreeSharedPlayback), decided by one exchange of readerFate.
    std::atomic<ReaderFate> readerFate{ReaderFate::Running};
    // Held by the read_thread while it opens the streams (decoders, the sound device, the panels'
    // first calls), so that a playback given up meanwhile opens none of them afterwards.
    std::mutex readerOpening;
    const AVInputFormat* inputFormat = nullptr;
    AVFormatContext* container = nullptr; // read_thread; FreeSharedPlayback once it has ended
    std::string fileName;
    WindowHandle owner = 0; // receives the progress messages; set before the read_thread runs
    // The files of the playback's timeline: the one opened first at 0 (its container is
    // `container`, whose streams and time bases every packet is given in), then each file read
    // on into after it, from the end of the one before. The read_thread appends under the lock;
    // the player thread reads under it. `reading` and readingFile are the read_thread's.
    struct TimelineFile {
        std::string path;
        AVFormatContext* container = nullptr; // null for the first: it is `container`
        std::int64_t offsetUs = 0;            // added to the file's own times
        std::int64_t startUs = 0;             // the file's own start time
        std::int64_t durationUs = 0;
    };
    mutable std::mutex filesLock;
    std::vector<TimelineFile> files;
    AVFormatContext* reading = nullptr;
    int readingFile = 0;
    int shownFile = 0; // player thread: the file of the picture taken last
    std::atomic<int> endOfFile{0};
    SDL_cond* readerWakeup = nullptr;

    // Published by the read_thread once the streams are open (release on containerReady), so
    // that the player thread never reads the container while the read_thread works with it.
    std::atomic<int> containerReady{0};
    std::int64_t durationUs = AV_NOPTS_VALUE;
    std::int64_t startTimeUs = AV_NOPTS_VALUE;
    std::int64_t bitRate = 0;
    std::int64_t fileSize = -1;

    // --- Requests and state flags. Written by the player thread unless noted.
    std::atomic<int> abortRequested{0};
    int forceRedraw = 0;                      // player thread only
    std::atomic<int> paused{0};               // read by the read_thread and the audio thread
    int lastPausedState = 0;                  // read_thread only
    std::atomic<int> containerPauseResult{0}; // read_thread
    int attachedPicturesPending = 0;          // read_thread only
    // After a seek that shows the first picture it decodes (not a landing), the rear camera
    // lands on the front's: the read_thread sets the rear queue's landing at the first front
    // packet it reads, so the rear pictures before it are not decoded for nothing.
    bool rearLandsOnFront = false; // read_thread only
    // A seek request: the player thread fills the fields under seekLock and sets seekRequested;
    // the read_thread copies them under the lock when it sees it, and clears it when done
    // unless a newer request came meanwhile (seekGeneration moved on). A request made while
    // one is pending replaces it: the latest one is carried out, where the mouse was let go.
    std::atomic<int> seekRequested{0};
    std::mutex seekLock;
    int seekGeneration = 0; // guarded by seekLock
    int seekFlags = 0;      // written by the player thread under seekLock
    std::int64_t seekTarget = 0;
    std::int64_t seekRelative = 0;
    double seekLanding = NAN; // under seekLock; seconds: the picture just before it is the one
                              // to show; NaN none
    std::int64_t seekRequestedAt = 0; // player thread: relative time of the request, for figures
    std::atomic<int> seeksDone{0};    // read_thread: seeks carried out in this playback
    int stepping = 0;                 // player thread only
    // The read_thread asks the player thread to step one picture after a seek made while
    // paused; the player thread does it before its next refresh.
    std::atomic<int> stepRequested{0};
    // Frame steps while paused (player thread only): pictures still to step (+ on, - back), a
    // seek's first picture still to show, a step back whose seek is under way (and the front
    // serial before it, which a failed seek leaves), a step's picture taken but not yet drawn
    // and when that step was asked (for the figures; 0 none), and a moment that changed while
    // paused, still to be reported (position, seconds and telemetry of the picture shown).
    int frameStepsWanted = 0;
    bool seekPictureWanted = false;
    bool backStepUnderWay = false;
    int backStepSerial = -1;
    bool frameStepShown = false;
    bool steppedOn = false; // pictures stepped on since the last seek: the sound stayed behind
    // While paused (player thread only): the views shown before the one on the screen, oldest
    // first, and those a step back left, the next one last. All of the current front serial;
    // emptied by a seek and when the playback plays again.
    std::vector<KeptView> keptBefore;
    std::vector<KeptView> keptAfter;
    // Views decoded behind the oldest kept one (or the one on the screen), oldest first, with
    // no picture missing between them and it; and whether views a step back left were let go
    // for memory, so that the pictures ahead of the shown one are no longer all held.
    std::vector<KeptView> keptBehind;
    bool keptAfterCut = false;
    // The thread that decodes them (created at the first pause that needs it), the generation
    // of the latest request and whether its answer is still to come, and the earliest picture
    // a request failed before (not asked again).
    BehindDecoder* behindDecoder = nullptr;
    int behindGeneration = 0;
    bool behindAsked = false;
    double behindAskedEnd = NAN;
    double behindFailedEnd = NAN;
    std::int64_t frameStepAskedAt = 0;
    bool momentChanged = false;
    // Questions for the shown moment not answered yet (player thread only): while paused, the
    // answer waits for the picture that a seek or steps asked before the question bring.
    struct MomentQuestion {
        WindowHandle replyTo = 0;
        int tag = 0;
        std::int64_t askedAt = 0;
    };
    std::vector<MomentQuestion> momentQuestions;
    std::atomic<PictureMode> pictureMode{PictureMode::Undecided}; // read_thread, once, opening

    // --- Clocks.
    PlaybackClock audioClock;
    PlaybackClock videoClock;
    PlaybackClock externalClock;
    MasterClock syncMode = EngineSettings::syncMode; // wanted; MasterKind gives the one in use
    double pictureTimer = 0;                         // player thread
    double pictureGapLimit = 3600;                   // read_thread while opening

    // --- Streams, queues and decoders. Indices are written by the read_thread while opening
    // (and reset by CloseStreamDecoding); others read them to test whether a stream is open.
    // Stream(role) gives one role's index, stream, queues and decoder together.
    std::atomic<int> audioStreamIndex{-1};
    std::atomic<int> frontStreamIndex{-1};
    std::atomic<int> rearStreamIndex{-1};
    std::atomic<int> textStreamIndex{-1};
    AVStream* audioStream = nullptr;
    AVStream* frontStream = nullptr;
    AVStream* rearStream = nullptr;
    AVStream* textStream = nullptr;
    EncodedPacketQueue audioPackets, frontPackets, rearPackets, textPackets;
    StreamDecoder audioDecoder, frontDecoder, rearDecoder, textDecoder;
    // textItems carries no line anyone reads (the lines go to the timeline below): its slots
    // only gate how far the text decoder runs ahead, and each picture taken frees them all.
    DecodedFrameQueue audioFrames, frontPictures, rearPictures, textItems;

    // --- Pictures ready: each video decoder thread stores the serial whose pictures have filled
    // its queue; the audio callback reads them to hold the sound until the pictures of the
    // current position are there (FetchAudio).
    // The serial in which a video decoder last left something out to keep up (a picture, the
    // loop filter): its pictures may not be the exact ones. Written by the video decoder
    // threads; the player thread lands on the picture shown again when it pauses in it.
    std::atomic<int> inexactSerial{-1};
    std::atomic<int> frontQueuedSerial{-1};
    std::atomic<int> rearQueuedSerial{-1};
    std::atomic<int> frontTakenSerial{-1}; // the player thread: serial of the last shown picture
    std::atomic<int> soundHeld{0}; // the audio thread: 1 while the sound waits for the pictures

    // --- Audio output: the audio callback thread only (set up by the read_thread before the
    // device runs, freed after it is closed).
    int soundHeldSerial = -1;        // audio serial the sound was last held for
    std::int64_t soundHeldSince = 0; // when that hold began
    // NaN until the first frame is handed to the device: the sound held for the first pictures
    // gives the clock no time, so nothing runs against a clock that is not moving yet.
    double audioEndTime = NAN;
    int audioEndSerial = -1;
    double driftSum = 0, driftWeight = 0, driftThreshold = 0;
    int driftSamples = 0;
    int deviceBufferBytes = 0;
    const std::uint8_t* audioBuffer = nullptr;
    std::uint8_t* resampleBuffer = nullptr;
    unsigned resampleBufferCapacity = 0;
    int audioBufferSize = 0;
    int audioBufferIndex = 0;
    int audioWriteRemainder = 0;
    std::int64_t callbackTime = 0;
    std::atomic<int> volume{0}; // player thread writes, audio thread reads
    std::atomic<int> muted{0};  // player thread writes, audio thread reads
    AudioFormatSpec audioSource;
    AudioFormatSpec audioTarget;
    SwrContext* resampler = nullptr;
    // The resampler stretches or squeezes each frame (speed factor, drift correction): the
    // setting lasts until it is changed, so it is cleared when no longer wanted.
    bool resamplerCompensating = false;

    // --- Video output: player thread only.
    SDL_Texture* frontTexture = nullptr; // the main picture, whichever camera it shows
    SDL_Texture* rearTexture = nullptr;  // the small picture
    bool presentationCreated = false;    // this playback's renderers were made (or tried)
    TextureContent frontTextureHolds;
    TextureContent rearTextureHolds;
    // The next front picture, filled in before it is due (PrepareNextMainPicture); a drawing
    // that wants it swaps it with frontTexture instead of scaling and uploading at its time.
    SDL_Texture* aheadTexture = nullptr;
    TextureContent aheadTextureHolds;
    int drawnViewFlags = -1; // zoom, mirror, layout and swap at the last drawing; -1 none yet
    SwsContext* frontScaler = nullptr;
    SwsContext* rearScaler = nullptr;
    int rearWidth = 0;
    int rearHeight = 0;
    double lastVisualRefresh = 0;
    std::int64_t lastStatusTime = 0;     // last progress post, 0 before the first
    std::int64_t lastPostedSeconds = -1; // nothing posted yet, so second 0 is posted too
    // The pointer is hidden over the pictures after a second without mouse motion.
    std::int64_t cursorShownAt = 0;
    bool cursorHidden = false;
    std::int64_t pointerWatchedAt = 0; // last look at the pointer's position
    int pointerX = INT_MIN;            // INT_MIN: not looked at yet
    int pointerY = INT_MIN;

    // --- Telemetry walk (TelemetryTimeline.cpp). The text decoder thread raises
    // highestCollectedKey as it collects lines; the rest is the player thread's.
    std::atomic<int> highestCollectedKey{-1}; // a tenth above it may still be on its way
    std::atomic<int> textFinishedSerial{0};   // the serial whose last line was collected
    int telemetryCursor = -1;                 // last tenth handled; before tenth 0 at the start
    int walkSeeks = -1;                       // seeksDone when the walk last ran; -1 not yet
    std::int64_t endWaitSince = 0;            // when the end first waited for the last lines
    bool endPosted = false;                   // the end of the recording was posted
    // The lines collected so far by tenth of a second: the text decoder thread writes, the
    // player thread reads, both under the lock.
    std::mutex timelineLock;
    std::unordered_map<int, std::string> timeline;
    std::string currentTelemetryText; // each delivery posts its own copy
};

inline PlaybackStream VideoState::Stream(StreamRole role) {
    switch (role) {
    case StreamRole::Audio:
        return {audioStreamIndex, audioStream, audioPackets, audioDecoder, audioFrames};
    case StreamRole::Front:
        return {frontStreamIndex, frontStream, frontPackets, frontDecoder, frontPictures};
    case StreamRole::Rear:
        return {rearStreamIndex, rearStream, rearPackets, rearDecoder, rearPictures};
    case StreamRole::Text:
        break;
    }
    return {textStreamIndex, textStream, textPackets, textDecoder, textItems};
}

// --- Player.cpp: player thread, event loop, commands, shared flags.
extern std::atomic<int> quitRequested; // player thread
extern std::atomic<int> pausedMarker;  // player thread
VideoState* OpenPlayback(const std::string& fileName, const AVInputFormat* inputFormat,
                         WindowHandle owner);
void ClosePlayback(VideoState* state);
// Frees what the player thread and the read_thread share (container, queues, the state itself):
// by ClosePlayback, or by a read_thread that was left to end alone.
void FreeSharedPlayback(VideoState* state);
void QuitEngine(VideoState* state);
void RunEventLoop(VideoState* state);
void WaitForEvent(VideoState* state, SDL_Event* event);
// Posts a command to the player thread's queue from any thread and wakes its wait at once.
void PushPlayerEvent(SDL_Event* event);
void SwitchPauseState(VideoState* state);
void StepOneFrame(VideoState* state);
// Frame steps: a step command (direction +1 on, -1 back) pauses a playing playback and asks for
// the step; ServeFrameSteps, run by the event wait while paused, carries the steps out.
void FrameStep(VideoState* state, int direction);
void ServeFrameSteps(VideoState* state);
// Called as a paused playback plays on: after steps on, it goes on from the picture shown.
void ResumeWithTheSound(VideoState* state);
void StepVolume(VideoState* state, int sign);
void SwitchMute(VideoState* state);
// Always carried out: a request made while another is pending replaces it. landing: see
// seekLanding.
bool RequestSeek(VideoState* state, std::int64_t target, std::int64_t relative, bool byBytes,
                 double landing = NAN);
void SeekRelative(VideoState* state, double seconds);
void SeekToFraction(VideoState* state, int perMille);
// The volume StepVolume gives for a volume and a direction (pure, for the player and tests).
int SteppedVolume(int volume, int sign);

// --- Figures (Player.cpp), counted as the playback runs.
void ResetPlaybackFigures();
void CountDroppedBeforeQueue();
void CountDroppedAtDisplay();
void CountSkippedByChoice();
// fileOffsetUs: where the file of the front picture starts on the timeline.
void CountShownPicture(VideoState* state, double frontPts, double rearPts, bool hasRear,
                       std::int64_t fileOffsetUs);
// A frame step asked at askedAt (relative microseconds) has its picture drawn now.
void CountFrameStepShown(std::int64_t askedAt);
void CountTelemetryDelivered();
void CountFileShown();
void CountStepBackDecodedBehind();
void CountSoundBreak(double seconds);
void CountDrawingCpu(double scaleSeconds, double uploadSeconds, double presentSeconds);
void CountPreparingCpu(double scaleSeconds, double uploadSeconds); // a picture filled in ahead
// CPU seconds this thread has used, for the figures.
double ThreadCpuSeconds();

// --- ReadThread.cpp: opening and demultiplexing.
int ReadThread(void* arg);
int OpenStreamDecoding(VideoState* state, int streamIndex);
// The settings every sound and picture decoder opens with, but for its thread count.
void ApplyDecoderSettings(AVCodecContext* context);
// Threads for each picture decoder: VELK_DECODER_THREADS, else the cores shared by the cameras.
int DecoderThreadCount(const AVFormatContext* container);
void CloseStreamDecoding(VideoState* state, int streamIndex);
// Stops one role's decoder thread (and the sound device for the sound) and frees its decoder;
// the container is not touched, so a read_thread may still be in it.
void StopRoleDecoding(VideoState* state, StreamRole role);
bool IsBufferedEnough(AVStream* stream, int streamIndex, EncodedPacketQueue* queue);

// --- Decoder.cpp: decoder threads.
void InitDecoder(StreamDecoder* decoder, AVStream* stream, AVCodecContext* context,
                 EncodedPacketQueue* queue, SDL_cond* starvedSignal);
int StartDecoder(StreamDecoder* decoder, int (*threadFunction)(void*), const char* name, void* arg);
void StopDecoder(StreamDecoder* decoder, DecodedFrameQueue* frameQueue);
void FreeDecoder(StreamDecoder* decoder);
int DecodeFrame(StreamDecoder* decoder, AVFrame* frame, AVSubtitle* textItem);
// The audio timestamp of a frame in 1/sample-rate units: its own, else the decoder's
// prediction; advances the prediction past the frame.
void StampAudioFrame(StreamDecoder* decoder, AVFrame* frame);
int AudioDecodeThread(void* arg);
int FrontVideoDecodeThread(void* arg);
int RearVideoDecodeThread(void* arg);
int TextDecodeThread(void* arg);

// --- Clock.cpp: clocks, synchronisation and speed.
double NowSeconds();
void ResetClock(PlaybackClock* clock, const std::atomic<int>* queueSerial);
double ReadClock(const PlaybackClock* clock);
int ClockSerial(const PlaybackClock* clock);
double ClockTime(const PlaybackClock* clock);
double ClockSpeed(const PlaybackClock* clock);
void SetClockPaused(PlaybackClock* clock, int paused);
void StampClockAt(PlaybackClock* clock, double t, int serial, double now);
void StampClock(PlaybackClock* clock, double t, int serial);
void ChangeClockSpeed(PlaybackClock* clock, double speed);
void AlignClockWith(PlaybackClock* clock, const PlaybackClock* slave);
MasterClock MasterKind(const VideoState* state);
double ReadMasterClock(const VideoState* state);
double PictureDelay(double delay, const VideoState* state);
double PictureDuration(const VideoState* state, const QueuedFrame* picture,
                       const QueuedFrame* next);
// The late drop, one rule for both places a late picture is dropped: the decoder threads' early
// drop (a decoded picture against the master clock, before it is queued) and the player
// thread's drop at display (the next picture against the moment it falls due).
// Whether a picture lateness seconds late is late enough to drop: later than slack, where the
// mode allows drops with this master clock. A NaN lateness (not known) is never late enough.
bool IsLateEnoughToDrop(double lateness, double slack, MasterClock master,
                        LateDropMode mode = EngineSettings::lateDropMode);
// How far a decoded picture is behind the master clock, in seconds, where the two compare: NaN
// when either time is unknown, when they lie kNoSyncThreshold or more apart (no common
// timeline), or when the picture is of another serial than the video clock.
double LatenessBehindMaster(double pictureTime, double masterTime, int packetSerial,
                            int videoClockSerial);
// How late a picture may be and still be shown, for a picture of that duration: one picture at
// normal speed, where a picture shown a moment late beats a gap; none above it, where most
// pictures cannot be shown anyway.
double LateSlack(double pictureDuration);
void AdjustExternalClockSpeed(VideoState* state);
int WantedSampleCount(VideoState* state, int sampleCount);

// --- VideoOutput.cpp: refresh and presentation (player thread).
void RefreshVideo(VideoState* state, double* remaining);
void DisplayPictures(VideoState* state);
void CatchUpRearPicture(VideoState* state);
void CreatePresentation(VideoState* state);
void DrawPictures(VideoState* state);
// zoomView, mirrorView, fullScreenLayout and swapViews as one value, to notice a change.
int ViewFlags();
// Makes the texture width x height (anew when it is not) and fills it with the frame scaled to
// that size (zoomed, the main picture's middle two fifths).
int FillTexture(SDL_Renderer* renderer, SDL_Texture** texture, int width, int height,
                AVFrame* frame, SwsContext** scaler, bool isSmall);
int EnsureTexture(SDL_Renderer* renderer, SDL_Texture** texture, Uint32 format, int width,
                  int height);
void ToggleWindowFullScreen();
// The SDL window of the main picture; none before the first drawing.
SDL_Window* PresentationWindow();
void DestroyRenderers();
void DestroyPresentationWindows();
// The GL library the renderers draw with, loaded on a thread of its own while the media layer
// starts (StartMediaLayer) and released when it stops (StopMediaLayer, after the last playback).
// AwaitPresentationLibrary returns once no load is under way; CreatePresentation waits for it
// before it touches a window.
void StartLoadingPresentationLibrary();
void AwaitPresentationLibrary();
void ReleasePresentationLibrary();
// Position in thousandths for a master clock time and a container duration (microseconds);
// -1 when no position can be given.
int PositionPerMille(double masterClock, std::int64_t durationUs);
// The moment the panels are told of, in seconds of the file: while paused the front picture on
// the screen (after a paused seek or a frame step the clocks stand elsewhere), while playing
// the master clock; NaN when there is none.
double MomentSeconds(VideoState* state);
// While paused: takes the next picture of the current position for showing, as the refresh
// does when it falls due, but with the clocks and the sound left standing; false when none is
// decoded yet.
bool TakePictureWhilePaused(VideoState* state);
// While paused, once the picture shown is drawn: the main texture of the picture a step on
// shows next is filled in ahead, so the step only presents it.
void PrepareNextStepPicture(VideoState* state);
// Whether the picture on screen is the one the commands taken so far lead to: playing, always
// (the next one is a frame away); paused, once a seek's picture and the asked steps are shown.
bool ShownPictureSettled(const VideoState* state);
// A picture's duration, a thirtieth of a second when its stream does not say.
inline double PictureDurationOf(const PictureFacts& picture) {
    return picture.duration > 0 ? picture.duration : 1.0 / 30;
}
// While paused: shows again the view before (StepBackToKeptView) or after (StepOnToKeptView) the
// one on the screen when it is kept; false when none is.
bool StepBackToKeptView(VideoState* state);
bool StepOnToKeptView(VideoState* state);
// Frees the kept views (a seek, the playback playing again, its end).
void ForgetKeptViews(VideoState* state);

// While paused (player thread, each wait): takes in the views decoded behind and asks for more
// when few are left; ForgetKeptViews cancels what was asked.
void DecodeBehindWhilePaused(VideoState* state);
// Whether the pictures right before the one shown are being decoded behind: a step back waits
// for them rather than seeking.
bool BehindComing(VideoState* state);
void FreeKeptViews(std::vector<KeptView>& views);

// --- BehindPictures.cpp: the decoder of the views behind, a thread of its own with its own
// container and decoders, so the playback's reader and decoders stay on the pictures ahead.
struct BehindRequest {
    int generation = 0;
    int serial = 0; // the front serial the views are given
    std::string path;
    std::int64_t offsetUs = 0; // the file's times plus this are the timeline's
    int frontIndex = -1;
    int rearIndex = -1;
    int textIndex = -1;
    double end = 0; // the earliest picture held (seconds of the timeline): the views end before it
    double pictureDuration = 0;
    int count = 0;
};
struct BehindAnswer {
    int generation = -1;
    bool failed = false;
    std::vector<KeptView> views; // oldest first
};
BehindDecoder* StartBehindDecoder(VideoState* state); // null when no thread can be started
// A request replaces the one not yet taken; one under way is given up.
void AskBehind(BehindDecoder* decoder, BehindRequest request);
bool TakeBehindAnswer(BehindDecoder* decoder, BehindAnswer* answer);
void CancelBehind(BehindDecoder* decoder);
void StopBehindDecoder(BehindDecoder*& decoder); // joins the thread (reads are interrupted)

// --- Pointer.cpp: the pointer's position on the screen (player thread); false when unknown.
bool PointerPosition(SDL_Window* window, int* x, int* y);

// --- AudioOutput.cpp: audio device, callback and resampling.
int OpenAudioOutput(VideoState* state, const AVChannelLayout* layout, int sampleRate,
                    AudioFormatSpec* target);
// Closes the device and frees what the audio callback kept for it (the conversion, the buffers).
void CloseAudioOutput(VideoState* state);
void AudioCallback(void* opaque, Uint8* stream, int length);
int FetchAudio(VideoState* state);
// Desired device buffer in samples for a sample rate.
int DesiredAudioBufferSamples(int sampleRate);

// --- TelemetryTimeline.cpp: telemetry by tenth of a second.
void AddTelemetryLine(VideoState* state, int key, const std::uint8_t* payload, int size);
void DeliverTelemetry(VideoState* state);
// At the end of a recording: whether the text decoder has collected its last line, and then the
// walk to the recording's last tenth (the clock may stand a little short of it).
bool TelemetryCollectedToEnd(const VideoState* state);
void DeliverTelemetryToEnd(VideoState* state);
// Frees the timeline's lines (the playback ends); whether no playback holds any.
void ClearTelemetryTimeline(VideoState* state);

// --- The files of a playback's timeline (ReadThread.cpp).
struct FileSpan {
    int index = 0;
    std::int64_t offsetUs = 0; // the file's own times plus this are times of the timeline
    std::int64_t startUs = 0;  // the file's own start time
    std::int64_t durationUs = 0;
    std::string path;
};
// The read_thread's side: the first file opened; at the end of the file read, the move into
// the file that follows it (false: none, or not one of the same streams); a packet read moved
// to the timeline; a seek to a time of the timeline in the file it falls in; the files closed.
void StartFileTimeline(VideoState* state, const AVFormatContext* container);
bool ReadOnIntoFollowingFile(VideoState* state);
void MoveToTimeline(VideoState* state, AVPacket* pkt);
int SeekOnTimeline(VideoState* state, std::int64_t minimum, std::int64_t target,
                   std::int64_t maximum, int flags);
void CloseTimelineFiles(VideoState* state);
// The file the moment (seconds of the timeline) lies in; the first before the read has begun.
FileSpan FileAt(const VideoState* state, double seconds);
// Where the timeline ends: the end of the last file read on into, or of the first.
std::int64_t TimelineEndUs(const VideoState* state);
// Tells the owner when the picture taken (its time on the timeline) is of another file than the
// one before it (player thread). Gives the file the picture is of (the first one for no time).
FileSpan NoteShownFile(VideoState* state, double pts);
bool TelemetryTimelineEmpty();

} // namespace velk
