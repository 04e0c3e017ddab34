// Video refresh and presentation, all on the player thread: decides when the next front picture
// is due, drops late ones, keeps the rear picture in step, draws both windows, detects the end
// and posts the progress messages.

#include "VideoState.h"

#include "AppGlobals.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace velk {

namespace {
// Program-lifetime presentation state, player thread only: the windows wrap the panels' host
// windows for the program run (QuitEngine forgets them) and the "f" toggle lasts as long. The
// renderers belong to one playback: created at its start, destroyed by ClosePlayback.
// Everything else the refresh keeps between calls is the playback's own, in its VideoState.
SDL_Window* frontWindow = nullptr;
SDL_Window* rearWindow = nullptr;
int windowFullScreen = 0;
SDL_Renderer* frontRenderer = nullptr;
SDL_Renderer* rearRenderer = nullptr;

// The GL library and its driver. Loading them (and the driver's first context, which the load
// makes to learn the extensions) takes a tenth of a second or more with a software driver; done
// on the playback's own thread it came on top of the first picture, so it is done once, on a
// thread of its own, while the host starts up. The reference taken then keeps the library
// loaded between playbacks as well, when no window holds one. The loading thread is detached
// and waited for through libraryLoaded, so that a host that ends without stopping the media
// layer leaves no thread to be joined.
std::mutex libraryLock;
std::condition_variable libraryLoaded;
bool libraryLoading = false;
bool libraryHeld = false; // the load succeeded: StopMediaLayer gives the reference back

constexpr double kAudioOnlyRedrawPeriod = 0.02;
constexpr std::int64_t kProgressPeriodUs = 200000;
constexpr double kEndTolerance = 0.1;

// A scaled picture waiting for upload, reused between uploads of the same size.
struct ScaledPicture {
    std::uint8_t* data[4] = {};
    int lineSize[4] = {};
    int width = 0;
    int height = 0;
    ~ScaledPicture() { av_freep(&data[0]); }
    bool ensure(int w, int h) {
        if (data[0] && width == w && height == h) return true;
        av_freep(&data[0]);
        width = height = 0;
        if (av_image_alloc(data, lineSize, w, h, AV_PIX_FMT_YUV420P, 16) < 0) return false;
        width = w;
        height = h;
        return true;
    }
};
thread_local ScaledPicture scaledFront;
thread_local ScaledPicture scaledRear;
// CPU of the drawing under way, split for the figures (player thread).
double drawingScaleCpu = 0;
double drawingUploadCpu = 0;

void FillAheadTexture(VideoState* state, std::int64_t sequence, AVFrame* frame);
void PrepareNextMainPicture(VideoState* state);
void FreeStaleRearSlots(VideoState* state);

bool IsPlanar420(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// Taking one rear picture per front picture would keep any offset between the two queues for
// the rest of the playback (a rear picture dropped late, a decoder that started late): the rear
// goes to the latest picture within kRearTolerance of the front one instead.
void AdvanceRear(VideoState* state, double frontPts) {
    if (state->rearStreamIndex < 0) return;
    DecodedFrameQueue& rear = state->rearPictures;
    while (rear.Remaining() > 0) {
        const double pts = rear.CurrentSlot()->pts;
        if (!std::isnan(pts) && !std::isnan(frontPts) && pts > frontPts + kRearTolerance) break;
        rear.Next();
        if (std::isnan(pts) || std::isnan(frontPts)) break; // no times: one for one
    }
}

// Drops the rear pictures left from before a seek, so the rear never shows an old position
// next to a new front picture.
void SkipStaleRear(VideoState* state) {
    if (state->rearStreamIndex < 0) return;
    while (state->rearPictures.Remaining() > 0 &&
           state->rearPictures.CurrentSlot()->serial != state->rearPackets.serial)
        state->rearPictures.Next();
}

} // namespace

// A paused seek shows the front picture of the new position as soon as it is decoded; the rear
// decoder may deliver its own a moment later, and while paused no further front picture moves the
// rear on. Called from the event loop while paused: brings the rear to the front's position and
// asks for a redraw when it moved.
void CatchUpRearPicture(VideoState* state) {
    DecodedFrameQueue& front = state->frontPictures;
    DecodedFrameQueue& rear = state->rearPictures;
    if (state->rearStreamIndex < 0 || state->frontStreamIndex < 0 || !front.shownHeld) return;
    const QueuedFrame* shown = front.LastShownSlot();
    if (shown->serial != state->frontPackets.serial) {
        FreeStaleRearSlots(state);
        return;
    }
    if (rear.shownHeld && rear.LastShownSlot()->serial == state->rearPackets.serial) {
        // The rear camera's key pictures need not be the front's: decoded from an earlier one,
        // the rear is behind the front picture and moves on to it as its pictures come.
        const double rearPts = rear.LastShownSlot()->pts;
        if (std::isnan(rearPts) || std::isnan(shown->pts) || rearPts >= shown->pts - kRearTolerance)
            return;
        const std::int64_t before = rear.LastShownSlot()->sequence;
        AdvanceRear(state, shown->pts);
        if (rear.LastShownSlot()->sequence != before) state->forceRedraw = 1;
        return;
    }
    SkipStaleRear(state);
    if (rear.Remaining() == 0) return;
    AdvanceRear(state, front.LastShownSlot()->pts);
    // A rear picture a little ahead of the front one still beats an old position.
    if (!rear.shownHeld || rear.LastShownSlot()->serial != state->rearPackets.serial) rear.Next();
    state->forceRedraw = 1;
}

namespace {

// Without pictures nothing else releases the text items; this keeps the timeline filling.
void ReleaseTextItems(VideoState* state) {
    while (state->textItems.Remaining() > 0)
        state->textItems.Next();
}

// How long the end of a recording waits for the text decoder's last lines (a starved thread on
// a busy machine); past it the end comes without them.
constexpr std::int64_t kEndTextPatienceUs = 500000;

void EndCheck(VideoState* state) {
    const double master = ReadMasterClock(state);
    const std::int64_t wholeSeconds = TimelineEndUs(state) / 1000000;
    // Waiting for the master clock to reach the end only makes sense while it can still get
    // there: sound that ends early (a cut file, a short track) leaves it standing short of it.
    const bool masterRuns = MasterKind(state) != MasterClock::Audio ||
                            state->audioPackets.packetCount > 0 ||
                            state->audioFrames.Remaining() > 0;
    bool ended;
    if (!std::isnan(master) && std::trunc(master) >= static_cast<double>(wholeSeconds))
        ended = true;
    else
        ended = !(masterRuns && ClockTime(&state->videoClock) >= wholeSeconds - kEndTolerance);
    if (!ended) {
        state->endWaitSince = 0; // a seek back from the end starts the wait anew
        return;
    }
    if (state->endPosted) return;
    // The text decoder may still hold the last lines: it waits for item slots that only a
    // picture taken releases, and none is taken any more. The end waits for it, a little.
    ReleaseTextItems(state);
    const std::int64_t now = av_gettime_relative();
    if (!state->endWaitSince) state->endWaitSince = now;
    if (!TelemetryCollectedToEnd(state) && now - state->endWaitSince < kEndTextPatienceUs) return;
    DeliverTelemetryToEnd(state);
    PostWindowMessage(state->owner, MsgEndOfPlayback, 0, 0);
    state->endPosted = true;
}

void PostProgress(VideoState* state) {
    const std::int64_t now = av_gettime_relative();
    // A moment reached while paused is reported at once; it is the only one until playing.
    const bool moved = state->momentChanged;
    state->momentChanged = false;
    if (!moved && state->lastStatusTime != 0 && now - state->lastStatusTime < kProgressPeriodUs)
        return;
    if (state->containerReady.load(std::memory_order_acquire)) {
        // The panels show the moment in the file it lies in.
        const double moment = MomentSeconds(state);
        const FileSpan file = FileAt(state, std::isnan(moment) ? 0 : moment);
        const double t = moment - file.offsetUs / 1e6;
        const int position = PositionPerMille(t, file.durationUs);
        if (position >= 0) PostWindowMessage(state->owner, MsgPosition, position, 0);
        if (!std::isnan(t)) {
            const std::int64_t seconds = static_cast<std::int64_t>(FFMAX(FFMIN(t, 1e15), -1e15));
            if (seconds != state->lastPostedSeconds) {
                PostWindowMessage(state->owner, MsgElapsedSeconds, 0,
                                  static_cast<std::intptr_t>(seconds));
                state->lastPostedSeconds = seconds;
            }
        }
    }
    state->lastStatusTime = now;
}

SDL_Renderer* CreateRendererFor(SDL_Window* window) {
    SDL_Renderer* renderer = SDL_CreateRenderer(
        window, Globals().renderDriverIndex,
        SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE);
    if (!renderer) {
        av_log(nullptr, AV_LOG_WARNING,
               "Failed to initialize a hardware accelerated renderer: %s\n", SDL_GetError());
        renderer = SDL_CreateRenderer(window, -1, 0);
    }
    SDL_RendererInfo info;
    if (renderer && !SDL_GetRendererInfo(renderer, &info))
        av_log(nullptr, AV_LOG_VERBOSE, "Initialized %s renderer.\n", info.name);
    return renderer;
}

SDL_Window* WrapHost(WindowHandle host) {
    if (!host) return nullptr; // no host window: that picture is simply not drawn
    SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
    SDL_Window* window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(host));
    if (!window)
        av_log(nullptr, AV_LOG_WARNING, "Cannot draw into host window 0x%lx: %s\n",
               static_cast<unsigned long>(host), SDL_GetError());
    return window;
}

} // namespace

double MomentSeconds(VideoState* state) {
    if (state->paused && state->frontStreamIndex >= 0 && state->frontPictures.shownHeld) {
        const QueuedFrame* shown = state->frontPictures.LastShownSlot();
        if (shown->serial == state->frontPackets.serial && !std::isnan(shown->pts))
            return shown->pts;
    }
    return ReadMasterClock(state);
}

int PositionPerMille(double masterClock, std::int64_t durationUs) {
    const std::int64_t wholeSeconds = durationUs / 1000000;
    if (std::isnan(masterClock) || wholeSeconds <= 0) return -1;
    // Truncated to a 32-bit integer of milliseconds; a clock beyond that range gives none.
    const double ms = masterClock * 1000;
    if (ms >= static_cast<double>(INT_MAX) || ms <= static_cast<double>(INT_MIN)) return -1;
    const std::int64_t position = static_cast<int>(ms) / wholeSeconds;
    // The whole-second divisor runs past the end of a recording whose length has a fraction
    // (59.5 s of 59.9 s gives 1008); the slider's range ends at 1000.
    return position >= 0 ? static_cast<int>(FFMIN(position, 1000)) : -1;
}

namespace {

// What the refresh did with the front picture due next.
enum class FrontStep {
    RecordingEnded, // no picture left and none to come: the end check follows
    Kept,           // the picture on the screen stays (paused, not due yet, sound held, none)
    Passed,         // the picture due was stepped over (from before a seek, or dropped late)
    Shown,          // the picture due was taken for showing
};

// The drop at display: whether the picture due, with another behind it, is already so late
// against the moment the following one falls due that it is better left out.
bool IsLateAtDisplay(VideoState* state, QueuedFrame* current, double now) {
    DecodedFrameQueue& front = state->frontPictures;
    if (state->stepping || front.Remaining() <= 1) return false;
    const double duration = PictureDuration(state, current, front.FollowingSlot());
    const double lateness = now - (state->pictureTimer + duration);
    return IsLateEnoughToDrop(lateness, LateSlack(duration), MasterKind(state));
}

// The picture clock reads the time of the picture about to be shown, and the free-running
// clock follows it (both stamped under the queue's lock, as every take of a picture does).
void StampShownPicture(VideoState* state, const QueuedFrame* picture) {
    if (std::isnan(picture->pts)) return;
    DecodedFrameQueue& front = state->frontPictures;
    SDL_LockMutex(front.mutex);
    StampClock(&state->videoClock, picture->pts, picture->serial);
    AlignClockWith(&state->externalClock, &state->videoClock);
    SDL_UnlockMutex(front.mutex);
}

// The front picture at frontPts is on the screen now, with the rear picture shown beside it:
// the owner hears of a new file, the figures count it, the windows are drawn again.
void NoteShownView(VideoState* state, double frontPts) {
    const FileSpan file = NoteShownFile(state, frontPts);
    const bool hasRear = state->rearStreamIndex >= 0 && state->rearPictures.shownHeld;
    CountShownPicture(state, frontPts, hasRear ? state->rearPictures.LastShownSlot()->pts : NAN,
                      hasRear, file.offsetUs);
    state->forceRedraw = 1;
}

// Takes the front picture due for showing, with the rear picture that goes with it.
void TakeFrontPicture(VideoState* state, QueuedFrame* current) {
    ReleaseTextItems(state);
    state->frontPictures.Next();
    state->frontTakenSerial = current->serial;
    AdvanceRear(state, current->pts);
    NoteShownView(state, current->pts);
    if (state->stepping && !state->paused) SwitchPauseState(state);
}

} // namespace

namespace {

void FreeKept(KeptPicture& kept) { av_frame_free(&kept.frame); }

void FreeView(KeptView& view) {
    FreeKept(view.front);
    FreeKept(view.rear);
}

} // namespace

void FreeKeptViews(std::vector<KeptView>& views) {
    for (KeptView& view : views)
        FreeView(view);
    views.clear();
}

namespace {

// Whether the picture `earlier` is the one right before `later`: no picture between them.
bool RightBefore(const PictureFacts& earlier, const PictureFacts& later) {
    const double picture = PictureDurationOf(later);
    return earlier.serial == later.serial && !std::isnan(earlier.pts) && !std::isnan(later.pts) &&
           std::fabs(later.pts - picture - earlier.pts) < picture / 2;
}

// The earliest view held for steps back: the oldest decoded behind, else the oldest kept, else
// the one on the screen (which the caller knows is held).
const PictureFacts& EarliestHeldView(VideoState* state) {
    if (!state->keptBehind.empty()) return state->keptBehind.front().front;
    if (!state->keptBefore.empty()) return state->keptBefore.front().front;
    return *state->frontPictures.LastShownSlot();
}

// Keeps the oldest views kept before the one shown within their bound: those over it go behind,
// where they are the newest (they came right after the newest there), and the oldest behind go.
void BoundKeptBefore(VideoState* state) {
    auto& before = state->keptBefore;
    auto& behind = state->keptBehind;
    while (before.size() > kKeptViews) {
        behind.push_back(std::move(before.front()));
        before.erase(before.begin());
    }
    while (behind.size() > kBehindViews) {
        FreeView(behind.front());
        behind.erase(behind.begin());
    }
}

// Views a step back left go for memory beyond their bound, the farthest first: the steps on
// then land past the last one held (keptAfterCut).
void BoundKeptAfter(VideoState* state) {
    auto& after = state->keptAfter;
    while (after.size() > kKeptViews) {
        FreeView(after.front());
        after.erase(after.begin());
        state->keptAfterCut = true;
    }
}

// A reference to the slot's picture, with what the slot says of it; false without memory.
bool KeepSlot(const QueuedFrame* slot, KeptPicture* kept) {
    kept->frame = av_frame_alloc();
    if (!kept->frame || av_frame_ref(kept->frame, slot->frame) < 0) {
        av_frame_free(&kept->frame);
        return false;
    }
    static_cast<PictureFacts&>(*kept) = *slot;
    return true;
}

// The slot shows the kept picture, and the kept picture becomes what the slot showed.
void SwapWithSlot(QueuedFrame* slot, KeptPicture& kept) {
    std::swap(slot->frame, kept.frame);
    std::swap(static_cast<PictureFacts&>(*slot), static_cast<PictureFacts&>(kept));
}

// While a paused seek or step lands, the rear queue may still be full of pictures from before
// it, and the rear decoder waits for a free slot: it started on its own landing only once the
// front had landed and taken the rear along, and a step back took twice as long. Those pictures
// go at once; the rear picture on the screen stays until the front lands.
void FreeStaleRearSlots(VideoState* state) {
    DecodedFrameQueue& rear = state->rearPictures;
    if (state->rearStreamIndex < 0 || rear.Remaining() == 0 ||
        rear.CurrentSlot()->serial == state->rearPackets.serial)
        return;
    KeptPicture shown;
    const bool kept = rear.shownHeld && KeepSlot(rear.LastShownSlot(), &shown);
    SkipStaleRear(state);
    if (kept && rear.shownHeld) SwapWithSlot(rear.LastShownSlot(), shown);
    FreeKept(shown);
}

// Kept views of another serial (a seek came between) show another position: they go.
void DropStaleKeptViews(VideoState* state) {
    const int serial = state->frontPackets.serial;
    const auto stale = [serial](const std::vector<KeptView>& views) {
        return !views.empty() && views.back().front.serial != serial;
    };
    if (stale(state->keptBefore) || stale(state->keptAfter) || stale(state->keptBehind))
        ForgetKeptViews(state);
}

// Before a paused take replaces the view on the screen, a reference to it is kept.
void KeepShownView(VideoState* state) {
    DecodedFrameQueue& front = state->frontPictures;
    DropStaleKeptViews(state);
    if (!front.shownHeld || front.LastShownSlot()->serial != state->frontPackets.serial) return;
    KeptView view;
    if (!KeepSlot(front.LastShownSlot(), &view.front)) return;
    DecodedFrameQueue& rear = state->rearPictures;
    if (state->rearStreamIndex >= 0 && rear.shownHeld &&
        rear.LastShownSlot()->serial == state->rearPackets.serial)
        KeepSlot(rear.LastShownSlot(), &view.rear);
    state->keptBefore.push_back(std::move(view));
    BoundKeptBefore(state);
}

// Shows the last view of from and moves the one it replaces to the end of to.
bool ShowKeptView(VideoState* state, std::vector<KeptView>& from, std::vector<KeptView>& to) {
    DropStaleKeptViews(state);
    DecodedFrameQueue& front = state->frontPictures;
    if (from.empty() || !front.shownHeld) return false;
    KeptView view = std::move(from.back());
    from.pop_back();
    SwapWithSlot(front.LastShownSlot(), view.front);
    DecodedFrameQueue& rear = state->rearPictures;
    if (view.rear.frame && rear.shownHeld) {
        SwapWithSlot(rear.LastShownSlot(), view.rear);
    } else if (view.rear.frame) {
        FreeKept(view.rear); // no rear picture on the screen to swap with
    }
    to.push_back(std::move(view));
    if (&to == &state->keptBefore)
        BoundKeptBefore(state);
    else
        BoundKeptAfter(state);
    const QueuedFrame* shown = front.LastShownSlot();
    StampShownPicture(state, shown);
    state->pictureTimer = NowSeconds();
    NoteShownView(state, shown->pts);
    state->momentChanged = true;
    return true;
}

} // namespace

bool StepBackToKeptView(VideoState* state) {
    auto& behind = state->keptBehind;
    DecodedFrameQueue& front = state->frontPictures;
    if (state->keptBefore.empty() && !behind.empty() && front.shownHeld) {
        if (RightBefore(behind.back().front, *front.LastShownSlot())) {
            state->keptBefore.push_back(std::move(behind.back()));
            behind.pop_back();
            CountStepBackDecodedBehind();
        } else {
            FreeKeptViews(behind); // not the pictures before this one: of no use
        }
    }
    return ShowKeptView(state, state->keptBefore, state->keptAfter);
}

bool StepOnToKeptView(VideoState* state) {
    return ShowKeptView(state, state->keptAfter, state->keptBefore);
}

void ForgetKeptViews(VideoState* state) {
    FreeKeptViews(state->keptBefore);
    FreeKeptViews(state->keptAfter);
    FreeKeptViews(state->keptBehind);
    state->keptAfterCut = false;
    state->behindFailedEnd = NAN;
    if (state->behindAsked) {
        ++state->behindGeneration; // its answer, when it comes, is let go
        CancelBehind(state->behindDecoder);
    }
}

bool BehindComing(VideoState* state) {
    DecodedFrameQueue& front = state->frontPictures;
    return state->behindAsked && state->keptBefore.empty() && state->keptBehind.empty() &&
           front.shownHeld && front.LastShownSlot()->serial == state->frontPackets.serial &&
           front.LastShownSlot()->pts == state->behindAskedEnd;
}

void DecodeBehindWhilePaused(VideoState* state) {
    DecodedFrameQueue& front = state->frontPictures;
    if (!state->paused || state->frontStreamIndex < 0) return;
    DropStaleKeptViews(state);
    BehindAnswer answer;
    if (state->behindAsked && TakeBehindAnswer(state->behindDecoder, &answer)) {
        state->behindAsked = false;
        if (answer.generation == state->behindGeneration && front.shownHeld) {
            auto& views = answer.views;
            const PictureFacts& earliest = EarliestHeldView(state);
            if (!answer.failed && !views.empty() && RightBefore(views.back().front, earliest)) {
                // The answer goes before the views already behind, within their bound.
                for (KeptView& view : state->keptBehind)
                    views.push_back(std::move(view));
                state->keptBehind.clear();
                state->keptBehind.swap(views);
                BoundKeptBefore(state);
            } else if (earliest.pts == state->behindAskedEnd) {
                // Not asked again for the same picture (a file that cannot be read, pictures
                // whose times do not follow on): the steps back decode from the key picture.
                state->behindFailedEnd = state->behindAskedEnd;
            }
        }
        FreeKeptViews(answer.views); // an answer that fits no more
    }
    // More are asked for once the shown picture stays where a seek or step put it.
    if (state->behindAsked || state->keptBehind.size() > kBehindViews / 2 ||
        !ShownPictureSettled(state) || front.LastShownSlot()->serial != state->frontPackets.serial)
        return;
    const PictureFacts& earliest = EarliestHeldView(state);
    const double picture = PictureDurationOf(earliest);
    if (std::isnan(earliest.pts) || earliest.pts == state->behindFailedEnd) return;
    const FileSpan file = FileAt(state, earliest.pts - picture / 2);
    const double fileStart = static_cast<double>(file.offsetUs + file.startUs) / 1e6;
    const int inFile = static_cast<int>(std::lround((earliest.pts - fileStart) / picture));
    if (inFile < 1) return; // the first picture of the first file: nothing before it
    if (!state->behindDecoder && !(state->behindDecoder = StartBehindDecoder(state))) return;
    BehindRequest request;
    request.generation = ++state->behindGeneration;
    request.serial = earliest.serial;
    request.path = file.path;
    request.offsetUs = file.offsetUs;
    request.frontIndex = state->frontStreamIndex;
    request.rearIndex = state->rearStreamIndex;
    request.textIndex = state->textStreamIndex;
    request.end = earliest.pts;
    request.pictureDuration = picture;
    // Right after a seek or a landing nothing is held before the shown picture: the first answer
    // is the few pictures right before it, which the pictures before them are decoded only as far
    // as they need, so the first steps back come sooner; the rest is asked for once it is taken.
    const bool first = state->keptBefore.empty() && state->keptBehind.empty();
    request.count = std::min({inFile, static_cast<int>(kBehindViews - state->keptBehind.size()),
                              first ? static_cast<int>(kKeptViews) : INT_MAX});
    state->behindAskedEnd = earliest.pts;
    state->behindAsked = true;
    AskBehind(state->behindDecoder, std::move(request));
}

bool TakePictureWhilePaused(VideoState* state) {
    DecodedFrameQueue& front = state->frontPictures;
    // The decoder may queue another picture from before a seek at any moment: each one is
    // looked at before it is taken.
    QueuedFrame* current = nullptr;
    for (;;) {
        if (front.Remaining() == 0) return false;
        current = front.CurrentSlot();
        if (current->serial == state->frontPackets.serial) break;
        front.Next();
    }
    SkipStaleRear(state);
    KeepShownView(state);
    StampShownPicture(state, current);
    state->pictureTimer = NowSeconds();
    TakeFrontPicture(state, current);
    state->momentChanged = true;
    return true;
}

namespace {

// One look at the front picture due next: whether it is due, and what becomes of it.
FrontStep StepFrontPicture(VideoState* state, double* remaining) {
    DecodedFrameQueue& front = state->frontPictures;
    if (front.Remaining() == 0) {
        // Paused, nothing plays to the end: a step onto the last picture ends nothing.
        const bool ended =
            state->frontPackets.packetCount == 0 && state->endOfFile == 1 && !state->paused;
        return ended ? FrontStep::RecordingEnded : FrontStep::Kept;
    }
    QueuedFrame* last = front.LastShownSlot();
    QueuedFrame* current = front.CurrentSlot();
    if (current->serial != state->frontPackets.serial) {
        front.Next();
        SkipStaleRear(state);
        return FrontStep::Passed;
    }
    SkipStaleRear(state);
    if (last->serial != current->serial) state->pictureTimer = NowSeconds();
    if (state->paused) return FrontStep::Kept;
    // While the sound waits for the pictures, the first one stays on the screen: moving on
    // without the sound would put the pictures ahead of it when it starts. The picture clock
    // stays on it too: left running from the moment the picture was shown, it would read the
    // wait as the pictures being ahead, and the next picture would wait as long again.
    if (state->soundHeld && front.shownHeld && last->serial == current->serial) {
        state->pictureTimer = NowSeconds();
        if (!std::isnan(last->pts)) {
            SDL_LockMutex(front.mutex);
            StampClock(&state->videoClock, last->pts, last->serial);
            SDL_UnlockMutex(front.mutex);
        }
        return FrontStep::Kept;
    }

    const double delay = PictureDelay(PictureDuration(state, last, current), state);
    const double now = NowSeconds();
    if (now < state->pictureTimer + delay) {
        *remaining = FFMIN(state->pictureTimer + delay - now, *remaining);
        return FrontStep::Kept;
    }
    state->pictureTimer += delay;
    if (delay > 0 && now - state->pictureTimer > kSyncThresholdMax) state->pictureTimer = now;
    StampShownPicture(state, current);

    if (IsLateAtDisplay(state, current, now)) {
        CountDroppedAtDisplay();
        front.Next();
        AdvanceRear(state, current->pts);
        return FrontStep::Passed;
    }
    TakeFrontPicture(state, current);
    return FrontStep::Shown;
}

// A recording without pictures ends when its sound has played out; otherwise a list would
// never move on and the drained audio clock would keep re-posting its last second.
bool SoundPlayedOut(VideoState* state) {
    return state->audioStreamIndex >= 0 && state->endOfFile == 1 &&
           state->audioPackets.packetCount == 0 && state->audioFrames.Remaining() == 0;
}

// Without a front camera the windows are redrawn at a steady pace while the sound plays.
void RedrawWithoutPictures(VideoState* state, double* remaining) {
    const double now = NowSeconds();
    if (state->forceRedraw || state->lastVisualRefresh + kAudioOnlyRedrawPeriod < now) {
        DisplayPictures(state);
        state->lastVisualRefresh = now;
    }
    *remaining = FFMIN(*remaining, state->lastVisualRefresh + kAudioOnlyRedrawPeriod - now);
}

} // namespace

void RefreshVideo(VideoState* state, double* remaining) {
    if (!state->paused && MasterKind(state) == MasterClock::External)
        AdjustExternalClockSpeed(state);
    if (state->pictureMode != PictureMode::Pictures && state->audioStreamIndex >= 0)
        RedrawWithoutPictures(state, remaining);

    // Once the recording has ended, the end check is all a refresh does: no drawing, progress
    // or telemetry follow it.
    if (state->frontStreamIndex >= 0) {
        FrontStep step;
        do
            step = StepFrontPicture(state, remaining);
        while (step == FrontStep::Passed);
        if (step == FrontStep::RecordingEnded) {
            EndCheck(state);
            return;
        }
    } else {
        ReleaseTextItems(state);
        if (SoundPlayedOut(state)) {
            EndCheck(state);
            return;
        }
    }

    if (state->forceRedraw && state->pictureMode == PictureMode::Pictures &&
        state->frontPictures.shownHeld) {
        DisplayPictures(state);
        if (state->frameStepShown) {
            if (state->frameStepAskedAt) CountFrameStepShown(state->frameStepAskedAt);
            state->frameStepShown = false;
            // The next step waiting is timed from here: it could not start before.
            state->frameStepAskedAt =
                state->frameStepsWanted || state->backStepUnderWay ? av_gettime_relative() : 0;
        }
    }
    state->forceRedraw = 0;
    if (EngineSettings::reportProgress) PostProgress(state);
    DeliverTelemetry(state);
    if (!state->paused && state->frontStreamIndex >= 0 &&
        state->pictureMode == PictureMode::Pictures) {
        // The wait for the next picture is shortened by what its preparing took.
        const double before = NowSeconds();
        PrepareNextMainPicture(state);
        *remaining = FFMAX(0.0, *remaining - (NowSeconds() - before));
    }
}

void DisplayPictures(VideoState* state) {
    state->drawnViewFlags = ViewFlags();
    if (!frontRenderer) CreatePresentation(state);
    if (!frontRenderer) return;
    const double cpuBefore = ThreadCpuSeconds();
    drawingScaleCpu = drawingUploadCpu = 0;
    const bool hasRear = state->rearStreamIndex >= 0 && rearRenderer;
    SDL_SetRenderDrawColor(frontRenderer, 0, 0, 0, 255);
    SDL_RenderClear(frontRenderer);
    if (hasRear) {
        SDL_SetRenderDrawColor(rearRenderer, 0, 0, 0, 255);
        SDL_RenderClear(rearRenderer);
    }
    DrawPictures(state);
    SDL_RenderPresent(frontRenderer);
    if (hasRear) SDL_RenderPresent(rearRenderer);
    const double spent = ThreadCpuSeconds() - cpuBefore;
    CountDrawingCpu(drawingScaleCpu, drawingUploadCpu, spent - drawingScaleCpu - drawingUploadCpu);
}

namespace {
int LoadPresentationLibrary(void*) {
    const bool loaded = SDL_GL_LoadLibrary(nullptr) == 0;
    if (!loaded)
        av_log(nullptr, AV_LOG_VERBOSE, "GL library not loaded ahead: %s\n", SDL_GetError());
    std::lock_guard done(libraryLock);
    libraryHeld = loaded;
    libraryLoading = false;
    libraryLoaded.notify_all();
    return 0;
}
} // namespace

void StartLoadingPresentationLibrary() {
    std::lock_guard lock(libraryLock);
    if (libraryLoading || libraryHeld) return;
    libraryLoading = true;
    SDL_Thread* loader = SDL_CreateThread(LoadPresentationLibrary, "gl_loader", nullptr);
    if (!loader) {
        libraryLoading = false; // the first window loads the library itself, as without this
        return;
    }
    SDL_DetachThread(loader);
}

void AwaitPresentationLibrary() {
    std::unique_lock lock(libraryLock);
    libraryLoaded.wait(lock, [] { return !libraryLoading; });
}

void ReleasePresentationLibrary() {
    std::unique_lock lock(libraryLock);
    libraryLoaded.wait(lock, [] { return !libraryLoading; });
    if (libraryHeld) SDL_GL_UnloadLibrary();
    libraryHeld = false;
}

void CreatePresentation(VideoState* state) {
    // Both windows and renderers are made once per playback, at its start, while the
    // read_thread opens the file, so that their cost does not delay the first picture; the
    // small picture's is made even before it is known whether there is a rear stream, and is
    // simply not drawn without one.
    if (state->presentationCreated) return;
    state->presentationCreated = true;
    AwaitPresentationLibrary();
    AppGlobals& globals = Globals();
    if (!frontWindow) frontWindow = WrapHost(globals.frontVideoHost);
    if (!frontWindow) return;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    frontRenderer = CreateRendererFor(frontWindow);
    state->rearWidth = EngineSettings::rearWidth;
    state->rearHeight = EngineSettings::rearHeight;
    if (!rearWindow) rearWindow = WrapHost(globals.rearVideoHost);
    if (rearWindow) rearRenderer = CreateRendererFor(rearWindow);
}

int EnsureTexture(SDL_Renderer* renderer, SDL_Texture** texture, Uint32 format, int width,
                  int height) {
    Uint32 currentFormat;
    int access, w, h;
    if (!*texture || SDL_QueryTexture(*texture, &currentFormat, &access, &w, &h) < 0 ||
        currentFormat != format || w != width || h != height) {
        if (*texture) SDL_DestroyTexture(*texture);
        *texture = SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING, width, height);
        if (!*texture) return -1;
        SDL_SetTextureBlendMode(*texture, SDL_BLENDMODE_NONE);
    }
    return 0;
}

namespace {

// The size the main picture's texture has. Zoomed, the main picture shows the middle two fifths
// of a screen-sized picture. Only that part is scaled, straight to the size it is shown at:
// scaling the whole picture to the screen and cutting it afterwards cost a 1080p scaling per
// picture, more than a loaded machine keeps up with, and the playback fell behind its sound.
void MainTextureSize(int* width, int* height) {
    const AppGlobals& globals = Globals();
    if (zoomView) {
        *width = 4 * (globals.screenWidth / 10);
        *height = 4 * (globals.screenHeight / 10);
    } else if (fullScreenLayout) {
        *width = globals.screenWidth;
        *height = globals.screenHeight;
    } else {
        *width = EngineSettings::frontWidth;
        *height = EngineSettings::frontHeight;
    }
}

// Fills the texture ahead with the main picture of the frame numbered sequence, unless a
// texture holds it already.
void FillAheadTexture(VideoState* state, std::int64_t sequence, AVFrame* frame) {
    int width, height;
    MainTextureSize(&width, &height);
    const TextureContent wanted{Camera::Front, sequence, width, height};
    if (state->frontTextureHolds == wanted || state->aheadTextureHolds == wanted) return;
    drawingScaleCpu = drawingUploadCpu = 0;
    state->aheadTextureHolds = {};
    if (FillTexture(frontRenderer, &state->aheadTexture, width, height, frame, &state->frontScaler,
                    false) >= 0)
        state->aheadTextureHolds = wanted;
    CountPreparingCpu(drawingScaleCpu, drawingUploadCpu);
}

// While the next front picture waits to be due, the main texture it needs is scaled and
// uploaded ahead, into a texture of its own: at its time only the presenting is left. On a busy
// machine the scaling and upload of one picture now and then take ten times their 3 ms, and
// done at the picture's time they made it late. Only a picture not late yet is prepared: one
// that is would be dropped, and its preparing wasted. With the views swapped the main picture is
// the rear camera's, matched to the front picture only when that is taken: nothing is prepared.
void PrepareNextMainPicture(VideoState* state) {
    DecodedFrameQueue& front = state->frontPictures;
    if (swapViews || !frontRenderer || !front.shownHeld || front.Remaining() == 0) return;
    QueuedFrame* next = front.CurrentSlot();
    QueuedFrame* last = front.LastShownSlot();
    if (next->serial != state->frontPackets.serial || last->serial != next->serial) return;
    if (NowSeconds() >= state->pictureTimer + PictureDuration(state, last, next)) return;
    FillAheadTexture(state, next->sequence, next->frame);
}

} // namespace

void PrepareNextStepPicture(VideoState* state) {
    DecodedFrameQueue& front = state->frontPictures;
    if (!state->paused || swapViews || !frontRenderer || state->forceRedraw ||
        !ShownPictureSettled(state))
        return;
    if (!state->keptAfter.empty()) {
        const KeptPicture& next = state->keptAfter.back().front;
        if (next.serial == state->frontPackets.serial)
            FillAheadTexture(state, next.sequence, next.frame);
        return;
    }
    if (state->keptAfterCut || front.Remaining() == 0) return;
    QueuedFrame* next = front.CurrentSlot();
    if (next->serial == state->frontPackets.serial && front.LastShownSlot()->serial == next->serial)
        FillAheadTexture(state, next->sequence, next->frame);
}

int FillTexture(SDL_Renderer* renderer, SDL_Texture** texture, int width, int height,
                AVFrame* frame, SwsContext** scaler, bool isSmall) {
    // The view flags change on other threads: each is read once here, and the size comes from
    // the caller, who keys what the texture holds by it. Read again here, a toggle in between
    // made the scaled picture smaller than the texture, and the upload read past its end.
    const bool zoomed = zoomView;
    // In the full-screen layout the small picture is not shown (zoomed, it is).
    if (isSmall && fullScreenLayout && !zoomed) return 0;
    if (EnsureTexture(renderer, texture, SDL_PIXELFORMAT_YV12, width, height) < 0) return -1;
    const bool zoomedMain = zoomed && !isSmall;
    if (!IsPlanar420(frame->format)) return 0; // the window keeps what it showed before
    if (frame->linesize[0] < 0 || frame->linesize[1] < 0 || frame->linesize[2] < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Negative linesize is not supported for YUV.\n");
        return -1;
    }

    // The part of the decoded picture to scale: all of it, or zoomed its middle two fifths,
    // on even coordinates so the half-size colour planes start at a whole sample.
    const std::uint8_t* source[4] = {frame->data[0], frame->data[1], frame->data[2], nullptr};
    int sourceWidth = frame->width, sourceHeight = frame->height;
    if (zoomedMain) {
        const int x = (frame->width * 3 / 10) & ~1, y = (frame->height * 3 / 10) & ~1;
        sourceWidth = std::max(2, (frame->width * 4 / 10) & ~1);
        sourceHeight = std::max(2, (frame->height * 4 / 10) & ~1);
        source[0] += std::ptrdiff_t(y) * frame->linesize[0] + x;
        source[1] += std::ptrdiff_t(y / 2) * frame->linesize[1] + x / 2;
        source[2] += std::ptrdiff_t(y / 2) * frame->linesize[2] + x / 2;
    }
    *scaler = sws_getCachedContext(
        *scaler, sourceWidth, sourceHeight, static_cast<AVPixelFormat>(frame->format), width,
        height, AV_PIX_FMT_YUV420P, EngineSettings::scalerFlags, nullptr, nullptr, nullptr);
    if (!*scaler) {
        av_log(nullptr, AV_LOG_FATAL, "Cannot initialize the conversion context\n");
        return -1;
    }
    ScaledPicture& picture = isSmall ? scaledRear : scaledFront;
    if (!picture.ensure(width, height)) return AVERROR(ENOMEM);
    const double started = ThreadCpuSeconds();
    sws_scale(*scaler, source, frame->linesize, 0, sourceHeight, picture.data, picture.lineSize);
    const double scaled = ThreadCpuSeconds();
    const int ret = SDL_UpdateYUVTexture(*texture, nullptr, picture.data[0], picture.lineSize[0],
                                         picture.data[1], picture.lineSize[1], picture.data[2],
                                         picture.lineSize[2]);
    drawingScaleCpu += scaled - started;
    drawingUploadCpu += ThreadCpuSeconds() - scaled;
    return ret;
}

int ViewFlags() {
    return (zoomView ? 1 : 0) | (mirrorView ? 2 : 0) | (fullScreenLayout ? 4 : 0) |
           (swapViews ? 8 : 0);
}

void DrawPictures(VideoState* state) {
    const AppGlobals& globals = Globals();
    const bool hasRear = state->rearStreamIndex >= 0 && rearRenderer;
    QueuedFrame* main = state->frontPictures.LastShownSlot();
    QueuedFrame* small = nullptr;
    Camera mainCamera = Camera::Front;
    if (state->rearStreamIndex >= 0) {
        small = state->rearPictures.shownHeld ? state->rearPictures.LastShownSlot() : nullptr;
        if (swapViews && small) {
            std::swap(main, small);
            mainCamera = Camera::Rear;
        }
    }
    const Camera smallCamera = mainCamera == Camera::Front ? Camera::Rear : Camera::Front;

    // Each texture is uploaded only when what it holds is not what it must show; a failure
    // leaves its record as it was, so the next drawing tries again.
    int mainWidth, mainHeight;
    MainTextureSize(&mainWidth, &mainHeight);
    const TextureContent mainWanted{mainCamera, main->sequence, mainWidth, mainHeight};
    if (state->frontTextureHolds != mainWanted && state->aheadTextureHolds == mainWanted) {
        std::swap(state->frontTexture, state->aheadTexture);
        std::swap(state->frontTextureHolds, state->aheadTextureHolds);
    }
    if (state->frontTextureHolds != mainWanted) {
        if (FillTexture(frontRenderer, &state->frontTexture, mainWidth, mainHeight, main->frame,
                        &state->frontScaler, false) < 0)
            return;
        state->frontTextureHolds = mainWanted;
    }
    // In the full-screen layout the small picture is neither scaled nor uploaded.
    if (hasRear && small && !fullScreenLayout) {
        const TextureContent smallWanted{smallCamera, small->sequence, state->rearWidth,
                                         state->rearHeight};
        if (state->rearTextureHolds != smallWanted) {
            if (FillTexture(rearRenderer, &state->rearTexture, state->rearWidth, state->rearHeight,
                            small->frame, &state->rearScaler, true) < 0)
                return;
            state->rearTextureHolds = smallWanted;
        }
    }

    const SDL_RendererFlip flip = mirrorView ? SDL_FLIP_HORIZONTAL : SDL_FLIP_NONE;
    if (fullScreenLayout)
        SDL_SetWindowSize(frontWindow, globals.screenWidth, globals.screenHeight);
    else
        SDL_SetWindowSize(frontWindow, EngineSettings::frontWidth, EngineSettings::frontHeight);
    SDL_RenderSetLogicalSize(frontRenderer, main->width, main->height);
    SDL_RenderClear(frontRenderer);
    SDL_RenderCopyEx(frontRenderer, state->frontTexture, nullptr, nullptr, 0, nullptr, flip);
    if (fullScreenLayout || !hasRear || !small || !state->rearTexture) return;

    SDL_SetWindowSize(rearWindow, state->rearWidth, state->rearHeight);
    SDL_RenderSetLogicalSize(rearRenderer, small->width, small->height);
    SDL_RenderClear(rearRenderer);
    SDL_RenderCopy(rearRenderer, state->rearTexture, nullptr, nullptr);
}

SDL_Window* PresentationWindow() { return frontWindow; }

void ToggleWindowFullScreen() {
    windowFullScreen = !windowFullScreen;
    if (frontWindow)
        SDL_SetWindowFullscreen(frontWindow, windowFullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void DestroyRenderers() {
    if (frontRenderer) SDL_DestroyRenderer(frontRenderer);
    if (rearRenderer) SDL_DestroyRenderer(rearRenderer);
    frontRenderer = rearRenderer = nullptr;
}

void DestroyPresentationWindows() {
    DestroyRenderers();
    if (frontWindow) SDL_DestroyWindow(frontWindow);
    if (rearWindow) SDL_DestroyWindow(rearWindow);
    frontWindow = rearWindow = nullptr;
}

} // namespace velk
