// The telemetry lines of one playback by tenth of a second, and their delivery to the vehicle
// information panel and the map panel as the pictures play.

#include "VideoState.h"

#include "AppGlobals.h"

#include <climits>
#include <cstring>
#include <unordered_map>

namespace velk {

namespace {
// Lines held by the timelines of all playbacks, live or ending: none once every playback has
// freed its own.
std::atomic<std::size_t> linesHeld{0};

constexpr int kMaxWalkTenths = 40;

bool HasTenth(VideoState* state, int key) {
    std::lock_guard guard(state->timelineLock);
    return state->timeline.count(key) != 0;
}

bool LookUp(VideoState* state, int key, std::string* out) {
    std::lock_guard guard(state->timelineLock);
    auto it = state->timeline.find(key);
    if (it == state->timeline.end()) return false;
    *out = it->second;
    return true;
}

void DeliverTenth(VideoState* state, int key) {
    if (!LookUp(state, key, &state->currentTelemetryText)) return;
    if (fullScreenLayout || state->currentTelemetryText.empty()) return;
    const AppGlobals& globals = Globals();
    for (std::uint32_t id : {MsgVehicleTelemetry, MsgMapTelemetry}) {
        WindowMessage message;
        message.id = id;
        message.text = std::make_unique<std::string>(state->currentTelemetryText);
        message.lParam = reinterpret_cast<std::intptr_t>(message.text.get());
        PostWindowMessage(id == MsgVehicleTelemetry ? globals.vehicleInfoPanel : globals.mapPanel,
                          std::move(message));
    }
    CountTelemetryDelivered();
}
} // namespace

void AddTelemetryLine(VideoState* state, int key, const std::uint8_t* payload, int size) {
    // A re-written text track (3GPP timed text) puts the text's length in two bytes before it.
    // Only a prefix that gives exactly the rest of the sample is one: a device line begins with
    // digits, which read as a length far above any line's.
    if (size >= 2 && ((payload[0] << 8) | payload[1]) == size - 2) {
        payload += 2;
        size -= 2;
    }
    // The payload is read as a zero-terminated string that ends at the packet's end at most.
    const void* zero = size > 0 ? std::memchr(payload, 0, static_cast<std::size_t>(size)) : nullptr;
    const std::size_t length = zero ? static_cast<const std::uint8_t*>(zero) - payload
                                    : static_cast<std::size_t>(FFMAX(size, 0));
    std::string text(reinterpret_cast<const char*>(payload), length);
    std::lock_guard guard(state->timelineLock);
    if (state->timeline.insert_or_assign(key, std::move(text)).second) ++linesHeld;
    if (key > state->highestCollectedKey) state->highestCollectedKey = key;
}

namespace {
// Paused, the panels show the line of the picture on the screen, whichever way the last seek or
// step went: that tenth is delivered once, as soon as it is collected. The walk goes on from it
// when the playback plays again.
void DeliverShownTenth(VideoState* state, int t) {
    int& cursor = state->telemetryCursor;
    state->walkSeeks = state->seeksDone;
    // Not collected yet: looked for again at the next wait.
    if (t == cursor || !HasTenth(state, t)) return;
    cursor = t;
    DeliverTenth(state, t);
}
} // namespace

void DeliverTelemetry(VideoState* state) {
    if (state->textStreamIndex < 0) return;
    const double master = MomentSeconds(state);
    if (std::isnan(master) || master * 10 < 0 || master * 10 >= INT_MAX) return;
    // A picture's time is a multiple of its duration in a fine time base; read in tenths it may
    // fall a hair short of the tenth it starts.
    if (state->paused) return DeliverShownTenth(state, static_cast<int>(master * 10 + 1e-6));
    const int t = static_cast<int>(master * 10);
    // The walk starts before tenth 0 and restarts at t itself after a seek and after a jump of
    // more than the walk ahead. Otherwise it only goes forward: a clock that steps back without a
    // seek (the sound clock corrected by a late audio callback) would deliver lines a second time.
    const int seeks = state->seeksDone;
    int& cursor = state->telemetryCursor;
    const bool seeked = state->walkSeeks >= 0 && seeks != state->walkSeeks;
    if (seeked || t > cursor + kMaxWalkTenths) cursor = t - 1;
    state->walkSeeks = seeks;
    // Every tenth passed since the last call is visited in order, so no line is lost after a
    // stall, at a higher speed, or while the text decoder is still catching up.
    while (cursor < t) {
        const int next = cursor + 1;
        if (next > state->highestCollectedKey && !HasTenth(state, next)) break; // not decoded yet
        cursor = next;
        DeliverTenth(state, next);
    }
}

bool TelemetryCollectedToEnd(const VideoState* state) {
    return state->textStreamIndex < 0 ||
           state->textFinishedSerial.load() == state->textPackets.serial;
}

// The clock that ends a recording may stand a little short of its last tenths (at 4x the sound's
// clock trails the last picture by a device buffer, and a late last picture is never waited
// for), so the walk goes on to the recording's last tenth before the end is posted: the panels
// end on the last line. Only a little way on: a cut file whose clock stood far short of its
// length must not flood the panels with the rest of its lines.
void DeliverTelemetryToEnd(VideoState* state) {
    constexpr int kEndWalkTenths = 10;
    const std::int64_t endUs = TimelineEndUs(state);
    if (state->textStreamIndex < 0 || state->paused || endUs <= 0) return;
    // A seek the walk has not yet followed leaves the cursor at the old moment.
    if (state->walkSeeks >= 0 && state->walkSeeks != state->seeksDone) return;
    int& cursor = state->telemetryCursor;
    const std::int64_t lastTenth = (endUs - 1) / 100000;
    const int end =
        static_cast<int>(FFMIN(lastTenth, static_cast<std::int64_t>(cursor) + kEndWalkTenths));
    for (int next = cursor + 1; next <= end; ++next) {
        if (!HasTenth(state, next)) continue; // no line there: the end has nothing to wait for
        cursor = next;
        DeliverTenth(state, next);
    }
}

void ClearTelemetryTimeline(VideoState* state) {
    std::lock_guard guard(state->timelineLock);
    linesHeld -= state->timeline.size();
    state->timeline.clear();
}

bool TelemetryTimelineEmpty() { return linesHeld.load() == 0; }

} // namespace velk
