// The player thread: start and teardown of a playback, the event loop that answers the command
// channel, the command functions the panels call, and the figures the engine keeps.

#include "VideoState.h"

#include "AppGlobals.h"

extern "C" {
#include <libavutil/time.h>
}

#include <chrono>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <vector>

namespace velk {

// --- Shared flags (Engine.h).
// 1 before any playback, as if one ran: 0 means only "the playback started last has ended", so
// a reader takes it only after starting one (everStarted, PlaybackSession's count).
std::atomic<int> engineRunning{1};

namespace {
// Told when engineRunning goes to 0, for a host that must wait for the player thread's end
// (AwaitPlayerEnd) instead of reading the flag again and again. Never destroyed: a host that
// reads the 0 may end the process while the player thread is still in the notification.
struct PlayerEnd {
    std::mutex lock;
    std::condition_variable ended;
};
PlayerEnd& ThePlayerEnd() {
    static auto* end = new PlayerEnd;
    return *end;
}

void MarkPlayerEnded() {
    PlayerEnd& end = ThePlayerEnd();
    std::lock_guard guard(end.lock);
    engineRunning = 0;
    end.ended.notify_all();
}
} // namespace
std::atomic<int> speedFactor{1};
std::atomic<int> startVolume{63};
std::atomic<int> seekPerMille{0};
std::atomic<int> zoomView{0};
std::atomic<int> mirrorView{0};
std::atomic<int> fullScreenLayout{0};
std::atomic<int> swapViews{0};

std::atomic<int> quitRequested{0};
std::atomic<int> pausedMarker{0};
std::atomic<int> byteSeekMode{-1};
// Player thread writes as it takes a front picture for showing; anyone reads.
std::atomic<double> shownPictureSeconds{NAN};

namespace {

// --- Figures of the current or the last playback: reset when a playback starts and kept after
// it ends, for the hosts that read them then. Counters come from several threads, series from
// the player thread; the lock lets another thread take a consistent snapshot.
std::mutex figuresLock;
PlaybackFigures figures;
std::int64_t playbackStartedAt = 0;
int seekSerialBefore = -1; // front serial when the last seek was asked, until its first picture
std::int64_t firstPictureAt = -1; // the first picture of the playback
std::int64_t seekPictureAt = -1;  // the first picture of the last seek

constexpr std::int64_t kCursorHideDelayUs = 1000000;
constexpr std::int64_t kPointerWatchPeriodUs = 50000;

void PointerMoved(VideoState* state) {
    if (state->cursorHidden) {
        SDL_ShowCursor(1);
        state->cursorHidden = false;
    }
    state->cursorShownAt = av_gettime_relative();
}

// SDL sees no motion over host windows that the panels' toolkit owns (PointerPosition): the
// pointer's position is looked at a few times a second instead, and any change counts as motion.
void WatchPointer(VideoState* state) {
    const std::int64_t now = av_gettime_relative();
    if (now - state->pointerWatchedAt < kPointerWatchPeriodUs) return;
    state->pointerWatchedAt = now;
    int x = 0, y = 0;
    if (!PointerPosition(PresentationWindow(), &x, &y)) return;
    const bool moved = state->pointerX != INT_MIN && (x != state->pointerX || y != state->pointerY);
    state->pointerX = x;
    state->pointerY = y;
    if (moved) PointerMoved(state);
}

// The player thread sleeps between refreshes (up to 10 ms while paused). A command posted from
// another thread cuts that sleep short, so that a step or a seek is not left waiting for the
// next poll; events from the windows themselves are still seen at the next poll.
std::mutex wakeLock;
std::condition_variable wakeSignal;
bool wakePending = false; // under wakeLock

void SleepUnlessWoken(double seconds) {
    std::unique_lock guard(wakeLock);
    wakeSignal.wait_for(guard, std::chrono::duration<double>(seconds), [] { return wakePending; });
    wakePending = false;
}

void PushCommand(Uint32 type) {
    SDL_Event event{};
    event.type = type;
    PushPlayerEvent(&event);
}

void PushKey(SDL_Keycode key) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key;
    PushPlayerEvent(&event);
}

int PlayerThreadEntry(void* owner) { return RunPlayback(reinterpret_cast<WindowHandle>(owner)); }

// A host that did not start the media layer (or shut part of it down) gets it back before the
// playback needs windows, sound or events.
void EnsureMediaLayer() {
    const Uint32 wanted = SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO;
    if (SDL_WasInit(wanted) != wanted) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
        if (SDL_InitSubSystem(wanted & ~SDL_WasInit(wanted)) < 0)
            av_log(nullptr, AV_LOG_ERROR, "SDL_Init: %s\n", SDL_GetError());
    }
}

} // namespace

void PushPlayerEvent(SDL_Event* event) {
    SDL_PushEvent(event);
    {
        std::lock_guard guard(wakeLock);
        wakePending = true;
    }
    wakeSignal.notify_one();
}

int StartMediaLayer() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) < 0 ||
        // A reference of the event queue's own: video holds one too, and a quit that shuts video
        // down must leave the queue up for the panels' commands.
        SDL_InitSubSystem(SDL_INIT_EVENTS) < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Could not initialize SDL - %s\n", SDL_GetError());
        return -1;
    }
    StartLoadingPresentationLibrary();
    return 0;
}

void AwaitMediaLayer() { AwaitPresentationLibrary(); }

void StopMediaLayer() {
    ReleasePresentationLibrary();
    SDL_Quit();
}

bool StartPlayerThread(WindowHandle owner) {
    engineRunning = 1;
    SDL_Thread* thread =
        SDL_CreateThread(PlayerThreadEntry, "player", reinterpret_cast<void*>(owner));
    if (!thread) {
        av_log(nullptr, AV_LOG_ERROR, "SDL_CreateThread(): %s\n", SDL_GetError());
        MarkPlayerEnded();
        return false;
    }
    SDL_DetachThread(thread);
    return true;
}

// --- Command functions: any thread.

void RequestStop() { PushCommand(CmdStop); }
void RequestQuit() { PushCommand(CmdQuit); }
void RequestTogglePause() { PushKey(SDLK_SPACE); }

void RequestSeekBy(int seconds) {
    switch (seconds) {
    case 10:
        PushKey(SDLK_UP);
        break;
    case -10:
        PushKey(SDLK_DOWN);
        break;
    case -5:
        PushKey(SDLK_LEFT);
        break;
    default:
        // The command is a key, not an amount: any other value, a negative one too, is +5 s.
        PushKey(SDLK_RIGHT);
        break;
    }
}

void RequestSeekToFraction(int perMille) {
    seekPerMille = perMille;
    PushCommand(CmdSeekToFraction);
}

void RequestVolume(int level) {
    startVolume = level;
    PushCommand(CmdSetVolume);
}

void RequestSwapViews() { PushCommand(CmdSwapViews); }

void RequestFrameStep(int direction) {
    if (direction == 0) return;
    SDL_Event event{};
    event.type = CmdFrameStep;
    event.user.code = direction > 0 ? 1 : -1;
    PushPlayerEvent(&event);
}

void RequestShownMoment(WindowHandle replyTo, int tag) {
    SDL_Event event{};
    event.type = CmdShownMoment;
    event.user.code = tag;
    event.user.data1 = reinterpret_cast<void*>(replyTo);
    PushPlayerEvent(&event);
}

void SetSpeedFactor(int factor) { speedFactor = factor; }
int GetSpeedFactor() { return speedFactor; }
void ToggleZoom() { zoomView = !zoomView; }
void ToggleMirror() { mirrorView = !mirrorView; }
void ToggleFullScreenLayout() { fullScreenLayout = !fullScreenLayout; }

// --- Figures.

void ResetPlaybackFigures() {
    std::lock_guard guard(figuresLock);
    figures = PlaybackFigures{};
    playbackStartedAt = av_gettime_relative();
    shownPictureSeconds = NAN;
    seekSerialBefore = -1;
    firstPictureAt = seekPictureAt = -1;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void CountDrawingCpu(double scaleSeconds, double uploadSeconds, double presentSeconds) {
    std::lock_guard guard(figuresLock);
    figures.scaleCpuSeconds += scaleSeconds;
    figures.uploadCpuSeconds += uploadSeconds;
    figures.presentCpuSeconds += presentSeconds;
    figures.drawings++;
}

void CountPreparingCpu(double scaleSeconds, double uploadSeconds) {
    std::lock_guard guard(figuresLock);
    figures.scaleCpuSeconds += scaleSeconds;
    figures.uploadCpuSeconds += uploadSeconds;
}

void CountDroppedBeforeQueue() {
    std::lock_guard guard(figuresLock);
    figures.droppedBeforeQueue++;
}

void CountDroppedAtDisplay() {
    std::lock_guard guard(figuresLock);
    figures.droppedAtDisplay++;
}

void CountFileShown() {
    const std::int64_t now = av_gettime_relative();
    std::lock_guard guard(figuresLock);
    figures.fileShownAtSeconds.push_back((now - playbackStartedAt) / 1e6);
}

void CountSoundBreak(double seconds) {
    std::lock_guard guard(figuresLock);
    figures.largestSoundBreak = std::max(figures.largestSoundBreak, std::fabs(seconds));
}

void CountSkippedByChoice() {
    std::lock_guard guard(figuresLock);
    figures.skippedByChoice++;
}

void CountTelemetryDelivered() {
    std::lock_guard guard(figuresLock);
    figures.telemetryDelivered++;
}

void CountShownPicture(VideoState* state, double frontPts, double rearPts, bool hasRear,
                       std::int64_t fileOffsetUs) {
    const double audio = state->audioStreamIndex >= 0 ? ReadClock(&state->audioClock) : NAN;
    const std::int64_t now = av_gettime_relative();
    // In seconds of the file the picture is of (a drive read on through its files).
    if (!std::isnan(frontPts))
        shownPictureSeconds = frontPts - fileOffsetUs / 1e6;
    std::lock_guard guard(figuresLock);
    if (figures.picturesShown == 0) {
        figures.firstPictureSeconds = (now - playbackStartedAt) / 1e6;
        firstPictureAt = now;
    }
    figures.picturesShown++;
    figures.shownAtSeconds.push_back((now - playbackStartedAt) / 1e6);
    if (hasRear) {
        figures.rearPicturesShown++;
        if (!std::isnan(rearPts) && !std::isnan(frontPts))
            figures.frontMinusRear.push_back(frontPts - rearPts);
    }
    if (seekSerialBefore >= 0 && state->frontPackets.serial > seekSerialBefore) {
        figures.seekToPictureSeconds.push_back((now - state->seekRequestedAt) / 1e6);
        seekSerialBefore = -1;
        seekPictureAt = now;
    }
    // Paused, the sound stands still while steps move the pictures: no measure of their sync.
    if (!std::isnan(audio) && !std::isnan(frontPts) && !state->paused) {
        const double d = frontPts - audio;
        figures.videoMinusAudio.push_back(d);
        if (now - firstPictureAt < 1000000) figures.videoMinusAudioFirstSecond.push_back(d);
        if (seekPictureAt >= 0 && now - seekPictureAt < 1000000)
            figures.videoMinusAudioAfterSeek.push_back(d);
    }
}

void CountFrameStepShown(std::int64_t askedAt) {
    const std::int64_t now = av_gettime_relative();
    std::lock_guard guard(figuresLock);
    figures.frameStepSeconds.push_back((now - askedAt) / 1e6);
}

void CountStepBackDecodedBehind() {
    std::lock_guard guard(figuresLock);
    ++figures.stepsBackDecodedBehind;
}

double ShownPictureSeconds() { return shownPictureSeconds; }

PlaybackFigures CurrentPlaybackFigures() {
    std::lock_guard guard(figuresLock);
    return figures;
}

// --- Playback.

int RunPlayback(WindowHandle owner) {
    AppGlobals& globals = Globals();
    PostWindowMessage(globals.vehicleInfoPanel, MsgVehicleTelemetry, 0, 0);
    quitRequested = 0;
    engineRunning = 1;
    const std::string fileName = globals.currentFilePath;
    PrepareFlushMarker();
    EnsureMediaLayer();
    ResetPlaybackFigures();

    VideoState* state = OpenPlayback(fileName, nullptr, owner);
    if (!state) {
        av_log(nullptr, AV_LOG_FATAL, "Failed to initialize VideoState!\n");
        QuitEngine(nullptr);
    } else {
        RunEventLoop(state);
    }

    if (pausedMarker) {
        // The next playback takes this space key first and so starts paused.
        pausedMarker = 0;
        RequestTogglePause();
    }
    // Posted before engineRunning clears, so that it comes after everything else this playback
    // posted and the poster is still there (a host may end once engineRunning reads 0).
    PostWindowMessage(owner, MsgPlayerEnded);
    // Last act: a panel waiting for this may start the next playback at once, so nothing of
    // this playback may be touched after it.
    MarkPlayerEnded();
    return 0;
}

bool AwaitPlayerEnd(int limitMilliseconds) {
    PlayerEnd& end = ThePlayerEnd();
    std::unique_lock lock(end.lock);
    return end.ended.wait_for(lock, std::chrono::milliseconds(limitMilliseconds),
                              [] { return engineRunning.load() == 0; });
}

namespace {

// How many decoded frames each role's queue holds, and whether it keeps the one last shown.
struct FrameQueueSize {
    int capacity;
    int keepLast;
};

FrameQueueSize FrameQueueSizeOf(StreamRole role) {
    switch (role) {
    case StreamRole::Audio:
        return {9, 1};
    case StreamRole::Front:
    case StreamRole::Rear:
        // Five pictures ready beside the one shown: a decoder held up for a moment on a busy
        // machine (a key picture, another program's turn) is absorbed instead of leaving
        // pictures late, and paused, five steps on are shown without waiting for a decode.
        return {6, 1};
    case StreamRole::Text:
        break;
    }
    return {16, 0};
}

// Everything a playback needs before its read_thread runs, and then the read_thread; false when
// any of it could not be made (ClosePlayback frees what was).
bool StartReading(VideoState* state) {
    for (StreamRole role : kStreamRoles) {
        PlaybackStream s = state->Stream(role);
        const FrameQueueSize size = FrameQueueSizeOf(role);
        if (s.frames.Init(&s.packets, size.capacity, size.keepLast) < 0 || s.packets.Init() < 0)
            return false;
    }
    state->readerWakeup = SDL_CreateCond();
    if (!state->readerWakeup) {
        av_log(nullptr, AV_LOG_FATAL, "SDL_CreateCond(): %s\n", SDL_GetError());
        return false;
    }
    ResetClock(&state->videoClock, &state->frontPackets.serial);
    ResetClock(&state->audioClock, &state->audioPackets.serial);
    ResetClock(&state->externalClock, nullptr);
    state->audioEndSerial = -1;
    {
        // The warnings name a 0..100 range the value is not clamped to: it is SDL's 0..128 and is
        // used as it is.
        const int volume = startVolume;
        if (volume < 0) av_log(nullptr, AV_LOG_WARNING, "-volume=%d < 0, setting to 0\n", volume);
        if (volume > 100)
            av_log(nullptr, AV_LOG_WARNING, "-volume=%d > 100, setting to 100\n", volume);
        state->volume = volume;
    }
    state->muted = 0;
    state->readThread = SDL_CreateThread(ReadThread, "read_thread", state);
    if (!state->readThread) {
        av_log(nullptr, AV_LOG_FATAL, "SDL_CreateThread(): %s\n", SDL_GetError());
        return false;
    }
    return true;
}

} // namespace

VideoState* OpenPlayback(const std::string& fileName, const AVInputFormat* inputFormat,
                         WindowHandle owner) {
    auto* state = new (std::nothrow) VideoState();
    if (!state) return nullptr;
    state->fileName = fileName;
    state->owner = owner;
    state->inputFormat = inputFormat;
    if (!StartReading(state)) {
        ClosePlayback(state);
        return nullptr;
    }
    return state;
}

namespace {

// How long a stop waits for the read_thread before leaving it to end alone: long enough for any
// read of a working card, short enough that a driver's next double click is not kept waiting.
constexpr std::int64_t kReaderStopLimitUs = 2000000;

// True once the read_thread has ended, false when it is still blocked after the limit.
bool WaitForReader(VideoState* state) {
    const std::int64_t giveUpAt = av_gettime_relative() + kReaderStopLimitUs;
    while (state->readerFate.load() != ReaderFate::Ended) {
        if (av_gettime_relative() >= giveUpAt) return false;
        SDL_CondSignal(state->readerWakeup);
        av_usleep(2000);
    }
    return true;
}

// The player thread's own share of a playback: decoders, sound device, textures, renderers.
// The container and the queues are left to FreeSharedPlayback.
void ClosePlayerSide(VideoState* state, bool readerEnded) {
    for (StreamRole role : kStreamRoles) {
        if (!state->Stream(role).IsOpen()) continue;
        // With the read_thread gone the container may be marked too; with it still inside the
        // container only the decoders stop.
        if (readerEnded)
            CloseStreamDecoding(state, state->Stream(role).index);
        else
            StopRoleDecoding(state, role);
    }
    StopBehindDecoder(state->behindDecoder);
    state->behindAsked = false;
    ForgetKeptViews(state);
    // Textures belong to their renderer: they go first, while the renderer still exists.
    for (SDL_Texture** texture : {&state->frontTexture, &state->rearTexture, &state->aheadTexture}) {
        if (*texture) SDL_DestroyTexture(*texture);
        *texture = nullptr;
    }
    DestroyRenderers();
}

} // namespace

void ClosePlayback(VideoState* state) {
    state->abortRequested = 1;
    SDL_Thread* reader = state->readThread;
    state->readThread = nullptr;
    if (!reader || WaitForReader(state)) {
        if (reader) SDL_WaitThread(reader, nullptr);
        ClosePlayerSide(state, true);
        FreeSharedPlayback(state);
        return;
    }
    av_log(nullptr, AV_LOG_WARNING, "%s: the read did not stop; leaving it to end alone\n",
           state->fileName.c_str());
    {
        // Waits out an opening of the streams that is under way; none starts after it.
        std::lock_guard opening(state->readerOpening);
    }
    ClosePlayerSide(state, false);
    if (state->readerFate.exchange(ReaderFate::LeftAlone) == ReaderFate::Ended) {
        // It ended in the meantime after all.
        SDL_WaitThread(reader, nullptr);
        FreeSharedPlayback(state);
        return;
    }
    // From here the read_thread owns the state and frees it when its read comes back.
    SDL_DetachThread(reader);
}

void FreeSharedPlayback(VideoState* state) {
    ClearTelemetryTimeline(state);
    CloseTimelineFiles(state);
    avformat_close_input(&state->container);
    for (StreamRole role : kStreamRoles) {
        state->Stream(role).packets.Destroy();
        state->Stream(role).frames.Destroy();
    }
    if (state->readerWakeup) SDL_DestroyCond(state->readerWakeup);
    sws_freeContext(state->frontScaler);
    sws_freeContext(state->rearScaler);
    av_channel_layout_uninit(&state->audioSource.channelLayout);
    av_channel_layout_uninit(&state->audioTarget.channelLayout);
    delete state;
}

void QuitEngine(VideoState* state) {
    quitRequested = 1;
    if (state) ClosePlayback(state);
    DestroyPresentationWindows();
    // The media layer itself stays up: shutting SDL down here, on the player thread, would race
    // with the user-interface thread's commands, and the next playback needs it again. The
    // program shuts it down once at exit (StopMediaLayer, on the user-interface thread).
}

namespace {

// A question for the shown moment waits no longer than this for a picture still to come (a seek
// on a stalled card, a first picture that never decodes): the asker never waits for good.
constexpr std::int64_t kMomentQuestionPatienceUs = 1500000;

} // namespace

bool ShownPictureSettled(const VideoState* state) {
    if (!state->paused || state->frontStreamIndex < 0) return true;
    return !state->seekRequested.load(std::memory_order_acquire) && !state->stepRequested &&
           !state->seekPictureWanted && !state->backStepUnderWay && state->frameStepsWanted == 0 &&
           state->frontPictures.shownHeld;
}

namespace {

void AnswerMomentQuestions(VideoState* state) {
    auto& questions = state->momentQuestions;
    if (questions.empty()) return;
    const std::int64_t now = av_gettime_relative();
    const bool settled = ShownPictureSettled(state);
    const double shown = shownPictureSeconds;
    std::erase_if(questions, [&](const VideoState::MomentQuestion& q) {
        if (!settled && now - q.askedAt < kMomentQuestionPatienceUs) return false;
        const std::intptr_t micro = std::isnan(shown)
                                        ? kNoShownMoment
                                        : static_cast<std::intptr_t>(std::llround(shown * 1e6));
        PostWindowMessage(q.replyTo, MsgShownMoment, static_cast<std::uintptr_t>(q.tag), micro);
        return true;
    });
}

} // namespace

void WaitForEvent(VideoState* state, SDL_Event* event) {
    double remaining = 0.0;
    SDL_PumpEvents();
    while (!SDL_PeepEvents(event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) {
        WatchPointer(state);
        if (!state->cursorHidden &&
            av_gettime_relative() - state->cursorShownAt > kCursorHideDelayUs) {
            SDL_ShowCursor(0);
            state->cursorHidden = true;
        }
        if (remaining > 0.0) SleepUnlessWoken(remaining);
        remaining = 0.01;
        ServeFrameSteps(state);
        AnswerMomentQuestions(state);
        if (state->paused) {
            CatchUpRearPicture(state);
            // The line of a picture shown while paused may be collected only after it.
            if (state->pictureMode == PictureMode::Pictures) DeliverTelemetry(state);
        }
        // A view flag changed while paused is shown at once, not with the next picture.
        if (state->paused && state->frontPictures.shownHeld && state->drawnViewFlags >= 0 &&
            ViewFlags() != state->drawnViewFlags)
            state->forceRedraw = 1;
        if (state->pictureMode != PictureMode::Undecided && (!state->paused || state->forceRedraw))
            RefreshVideo(state, &remaining);
        if (state->paused && state->pictureMode == PictureMode::Pictures)
            PrepareNextStepPicture(state);
        SDL_PumpEvents();
    }
}

namespace {

// The seconds an arrow key seeks by; 0 for any other key.
double ArrowSeekSeconds(SDL_Keycode key) {
    switch (key) {
    case SDLK_RIGHT:
        return 5.0;
    case SDLK_LEFT:
        return -5.0;
    case SDLK_UP:
        return 10.0;
    case SDLK_DOWN:
        return -10.0;
    default:
        return 0.0;
    }
}

// The keys of the presentation window. True when the key ended the playback.
bool HandleKey(VideoState* state, SDL_Keycode key) {
    switch (key) {
    case SDLK_ESCAPE:
    case SDLK_q:
        QuitEngine(state);
        return true;
    case SDLK_SPACE:
    case SDLK_p:
        if (state->paused) ResumeWithTheSound(state);
        SwitchPauseState(state);
        state->stepping = 0;
        break;
    case SDLK_f:
        ToggleWindowFullScreen();
        state->forceRedraw = 1;
        break;
    case SDLK_m:
        SwitchMute(state);
        break;
    case SDLK_z:
        ToggleZoom();
        break;
    case SDLK_0:
    case SDLK_KP_MULTIPLY:
        StepVolume(state, 1);
        break;
    case SDLK_9:
    case SDLK_KP_DIVIDE:
        StepVolume(state, -1);
        break;
    default:
        if (const double seconds = ArrowSeekSeconds(key); seconds != 0)
            SeekRelative(state, seconds);
        break;
    }
    return false;
}

// The commands the user-interface thread posts. True when the command ended the playback.
bool HandleCommand(VideoState* state, const SDL_Event& event) {
    switch (event.type) {
    case CmdStop:
        quitRequested = 1;
        ClosePlayback(state);
        return true;
    case CmdQuit:
        // A quit that names another playback's state is left over from that playback.
        if (event.user.data1 && event.user.data1 != state) break;
        QuitEngine(state);
        return true;
    case CmdSeekToFraction:
        SeekToFraction(state, seekPerMille);
        break;
    case CmdSetVolume:
        state->volume = startVolume.load();
        break;
    case CmdFrameStep:
        FrameStep(state, event.user.code);
        break;
    case CmdShownMoment:
        state->momentQuestions.push_back({reinterpret_cast<WindowHandle>(event.user.data1),
                                          event.user.code, av_gettime_relative()});
        AnswerMomentQuestions(state);
        break;
    case CmdSwapViews:
        if (state->rearStreamIndex >= 0) {
            swapViews = !swapViews;
            state->forceRedraw = 1;
        }
        break;
    default:
        break;
    }
    return false;
}

// One event taken by the loop. True when it ended the playback.
bool HandleEvent(VideoState* state, const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        QuitEngine(state);
        return true;
    case SDL_MOUSEMOTION:
        PointerMoved(state);
        return false;
    case SDL_KEYDOWN:
        return HandleKey(state, event.key.keysym.sym);
    default:
        return HandleCommand(state, event);
    }
}

} // namespace

void RunEventLoop(VideoState* state) {
    SDL_Event event;
    CreatePresentation(state);
    // A pointer the last playback hid comes back with this one; it hides again when idle.
    SDL_ShowCursor(1);
    state->cursorShownAt = av_gettime_relative();
    while (quitRequested != 1 && !state->abortRequested) {
        WaitForEvent(state, &event);
        if (HandleEvent(state, event)) return;
    }
}

namespace {
bool LandOnShownPictureAgain(VideoState* state);
} // namespace

void SwitchPauseState(VideoState* state) {
    if (state->paused) {
        double lastStamped;
        {
            std::lock_guard guard(state->videoClock.lock);
            lastStamped = state->videoClock.lastStamped;
        }
        state->pictureTimer += NowSeconds() - lastStamped;
        if (state->containerPauseResult != AVERROR(ENOSYS)) SetClockPaused(&state->videoClock, 0);
        StampClock(&state->videoClock, ReadClock(&state->videoClock),
                   ClockSerial(&state->videoClock));
    }
    StampClock(&state->externalClock, ReadClock(&state->externalClock),
               ClockSerial(&state->externalClock));
    const int paused = !state->paused;
    state->paused = paused;
    SetClockPaused(&state->audioClock, paused);
    SetClockPaused(&state->videoClock, paused);
    SetClockPaused(&state->externalClock, paused);
    pausedMarker = paused;
    // Paused, the panels are told the moment of the picture left on the screen: the clocks
    // they were told of while playing run a little ahead of it or behind.
    if (paused) {
        state->momentChanged = true;
        state->forceRedraw = 1;
        LandOnShownPictureAgain(state);
    }
}

void StepOneFrame(VideoState* state) {
    // Views stepped back over come before the decoded pictures ahead of them.
    if (state->paused && (!state->keptAfter.empty() || state->keptAfterCut)) {
        ++state->frameStepsWanted;
        return;
    }
    if (state->paused) SwitchPauseState(state);
    state->stepping = 1;
}

void FrameStep(VideoState* state, int direction) {
    if (direction == 0 || state->frontStreamIndex < 0) return;
    if (!state->paused) {
        SwitchPauseState(state);
        state->stepping = 0;
    }
    // Steps on that still wait for their pictures are undone by a step back, not added to.
    int& wanted = state->frameStepsWanted;
    wanted = wanted * direction >= 0 ? wanted + direction : direction;
    if (!state->frameStepAskedAt) state->frameStepAskedAt = av_gettime_relative();
}

namespace {

// A seek that lands on the picture just before the moment `landing` (seconds): the decoders keep
// the last picture before it and show it first (Decoder.cpp), the sound starts there too.
bool RequestLanding(VideoState* state, double landing) {
    return RequestSeek(state, static_cast<std::int64_t>(landing * 1000000.0), 0, false, landing);
}

// A step decoded from the key picture before the picture it shows: back, the picture before the
// one shown; on (direction 1), the one after it. The seek lands half a picture before the
// picture wanted, so the decoders keep the last picture before that (Decoder.cpp) and show it
// first; false when there is nothing to go back to.
bool StartLandingStep(VideoState* state, int direction) {
    const DecodedFrameQueue& front = state->frontPictures;
    if (!front.shownHeld) return false;
    const QueuedFrame* shown = &front.slots[front.readIndex];
    if (shown->serial != state->frontPackets.serial || std::isnan(shown->pts)) return false;
    const double landing = shown->pts + (direction > 0 ? 1.5 : -0.5) * PictureDurationOf(*shown);
    double start = 0;
    if (state->containerReady.load(std::memory_order_acquire) &&
        state->startTimeUs != AV_NOPTS_VALUE)
        start = state->startTimeUs / 1000000.0;
    if (landing < start) return false;
    return RequestLanding(state, landing);
}

// A picture left on the screen by a pause must be the exact one, and so must the pictures the
// steps on take from the queue: when the decoders left anything out in this position to keep
// up (a picture, the loop filter), the pause lands on the picture shown again, decoded in full
// from its key picture (paused, nothing is left out). A seek already asked for comes first.
bool LandOnShownPictureAgain(VideoState* state) {
    const DecodedFrameQueue& front = state->frontPictures;
    if (state->inexactSerial.load() != state->frontPackets.serial || !front.shownHeld) return false;
    if (state->seekRequested.load(std::memory_order_acquire)) return false;
    const QueuedFrame* shown = &front.slots[front.readIndex];
    if (shown->serial != state->frontPackets.serial || std::isnan(shown->pts)) return false;
    return RequestLanding(state, shown->pts + PictureDurationOf(*shown) / 2);
}

} // namespace

void ResumeWithTheSound(VideoState* state) {
    // Steps on move the pictures but not the sound, which would start where the pause left it
    // and hold the pictures until it caught up: the playback goes on from a landing on the
    // picture shown instead, sound and pictures from there.
    // Views shown again from memory (steps back) leave the decoded pictures ahead of the one
    // shown: without the sound too, the playback goes on from a landing on it.
    const bool keptAhead = !state->keptAfter.empty() || state->keptAfterCut;
    if (!state->steppedOn && !keptAhead) return;
    state->steppedOn = false;
    const DecodedFrameQueue& front = state->frontPictures;
    if ((state->audioStreamIndex < 0 && !keptAhead) || !front.shownHeld) return;
    const QueuedFrame* shown = &front.slots[front.readIndex];
    if (shown->serial != state->frontPackets.serial || std::isnan(shown->pts)) return;
    RequestLanding(state, shown->pts + PictureDurationOf(*shown) / 2);
}

void ServeFrameSteps(VideoState* state) {
    if (!state->paused) {
        // Playing again: steps not yet shown are forgotten, and a seek's picture comes anyway.
        state->frameStepsWanted = 0;
        state->seekPictureWanted = state->backStepUnderWay = state->frameStepShown = false;
        state->frameStepAskedAt = 0;
        state->stepRequested = 0;
        ForgetKeptViews(state);
        return;
    }
    if (state->frontStreamIndex < 0) return;
    DecodeBehindWhilePaused(state);
    if (state->stepRequested.exchange(0)) {
        state->seekPictureWanted = true;
        state->steppedOn = false; // the seek moved the sound with the pictures
    }
    if (state->seekRequested.load(std::memory_order_acquire)) return; // its picture comes first
    if (state->seekPictureWanted) {
        // A step back whose seek failed left the position as it was: nothing to show.
        const bool failed =
            state->backStepUnderWay && state->frontPackets.serial == state->backStepSerial;
        if (!failed && !TakePictureWhilePaused(state)) return;
        state->seekPictureWanted = false;
        if (state->backStepUnderWay) state->frameStepShown = !failed;
        state->backStepUnderWay = false;
    } else if (!state->frontPictures.shownHeld && state->frontPictures.Remaining() > 0) {
        // A playback that starts paused still shows its first picture.
        TakePictureWhilePaused(state);
    }
    if (state->backStepUnderWay) return;
    int& wanted = state->frameStepsWanted;
    while (wanted > 0 && state->keptAfter.empty() && state->keptAfterCut) {
        // The pictures after the one shown were let go: the step lands on the next one.
        --wanted;
        state->keptAfterCut = false;
        state->backStepSerial = state->frontPackets.serial;
        state->backStepUnderWay = StartLandingStep(state, 1);
        if (state->backStepUnderWay) return;
    }
    while (wanted > 0 && (StepOnToKeptView(state) || TakePictureWhilePaused(state))) {
        --wanted;
        state->frameStepShown = state->steppedOn = true;
    }
    while (wanted < 0 && StepBackToKeptView(state)) {
        ++wanted;
        state->frameStepShown = state->steppedOn = true;
    }
    // The pictures before are on their way from the decoding behind: taken at a later wait.
    if (wanted < 0 && BehindComing(state)) return;
    if (wanted < 0) {
        ++wanted;
        state->backStepSerial = state->frontPackets.serial;
        state->backStepUnderWay = StartLandingStep(state, -1);
    }
    DecodeBehindWhilePaused(state);
    // A step with nothing to show (back at the first picture) is not timed.
    if (!wanted && !state->backStepUnderWay && !state->frameStepShown) state->frameStepAskedAt = 0;
}

int SteppedVolume(int volume, int sign) {
    const double level = volume ? 20 * std::log(volume / 128.0) / std::log(10) : -1000.0;
    int stepped = static_cast<int>(
        std::lrint(SDL_MIX_MAXVOLUME * std::pow(10.0, (level + sign * 0.75) / 20)));
    if (stepped == volume) stepped = volume + sign;
    return av_clip(stepped, 0, SDL_MIX_MAXVOLUME);
}

void StepVolume(VideoState* state, int sign) { state->volume = SteppedVolume(state->volume, sign); }

void SwitchMute(VideoState* state) { state->muted = !state->muted; }

bool RequestSeek(VideoState* state, std::int64_t target, std::int64_t relative, bool byBytes,
                 double landing) {
    const bool pending = state->seekRequested.load(std::memory_order_acquire);
    {
        std::lock_guard guard(state->seekLock);
        state->seekTarget = target;
        state->seekRelative = relative;
        state->seekLanding = landing;
        if (byBytes)
            state->seekFlags |= AVSEEK_FLAG_BYTE;
        else
            state->seekFlags &= ~AVSEEK_FLAG_BYTE;
        ++state->seekGeneration;
        state->seekRequested.store(1, std::memory_order_release);
    }
    // A replaced request keeps its time: the picture it waits for is the one of the latest.
    if (!pending) {
        state->seekRequestedAt = av_gettime_relative();
        std::lock_guard guard(figuresLock);
        seekSerialBefore = state->frontPackets.serial;
    }
    SDL_CondSignal(state->readerWakeup);
    return true;
}

void SeekRelative(VideoState* state, double seconds) {
    const bool ready = state->containerReady.load(std::memory_order_acquire);
    if (byteSeekMode != 0) {
        std::int64_t pos = -1;
        if (state->frontStreamIndex >= 0) pos = state->frontPictures.LastShownPosition();
        if (pos < 0 && state->rearStreamIndex >= 0) pos = state->rearPictures.LastShownPosition();
        if (pos < 0) pos = state->audioFrames.LastShownPosition();
        // The reader's own position belongs to the read_thread; start from the top instead.
        if (pos < 0) pos = 0;
        const double bytesPerSecond = ready && state->bitRate ? state->bitRate / 8.0 : 180000.0;
        const auto distance = static_cast<std::int64_t>(seconds * bytesPerSecond);
        RequestSeek(state, pos + distance, distance, true);
        return;
    }
    // From the moment shown: while paused, after a seek or a frame step, the picture on the
    // screen, wherever the clocks stand.
    double pos = MomentSeconds(state);
    if (std::isnan(pos)) pos = state->seekTarget / 1000000.0;
    pos += seconds;
    if (ready && state->startTimeUs != AV_NOPTS_VALUE && pos < state->startTimeUs / 1000000.0)
        pos = state->startTimeUs / 1000000.0;
    RequestSeek(state, static_cast<std::int64_t>(pos * 1000000.0),
                static_cast<std::int64_t>(seconds * 1000000.0), false);
}

void SeekToFraction(VideoState* state, int perMille) {
    if (!state->containerReady.load(std::memory_order_acquire)) return; // nothing to seek in yet
    // A fraction of the file shown, which need not be the one opened first.
    const double moment = MomentSeconds(state);
    const FileSpan file = FileAt(state, std::isnan(moment) ? 0 : moment);
    if (byteSeekMode == 0 && file.durationUs > 0) {
        const auto into = static_cast<std::int64_t>(file.durationUs * (perMille / 1000.0));
        RequestSeek(state, file.offsetUs + file.startUs + into, 0, false);
    } else if (state->fileSize > 0) {
        RequestSeek(state, state->fileSize * perMille / 1000, 0, true);
    }
}

} // namespace velk
