#pragma once
// The playback engine's public face: what panels and hosts call. Everything here is callable
// from any thread unless a comment says otherwise. The engine answers only through the message
// channel of platform/WindowMessages.h and the PanelCalls in AppGlobals.

#include "WindowMessages.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace velk {

// --- Shared flags: written by one side, read by the other at their point of use. They live for
// the program run; a new playback resets none of them. engineRunning is 1 also before the first
// playback: read it only after starting one. startVolume is more than a start: each playback
// starts at it, and each RequestVolume sets it and has it applied.
extern std::atomic<int> engineRunning;    // player thread: 1 while a playback's thread runs
extern std::atomic<int> speedFactor;      // control panel: integer playback speed, 1..4
extern std::atomic<int> startVolume;      // control panel: volume 0..128 of the next command
extern std::atomic<int> seekPerMille;     // control panel: target of the fraction seek
extern std::atomic<int> zoomView;         // main picture zoomed
extern std::atomic<int> mirrorView;       // main picture mirrored
extern std::atomic<int> fullScreenLayout; // main picture fills the screen; no rear, no telemetry
extern std::atomic<int> swapViews;        // engine: rear stream is the main picture

// --- Media layer. StartMediaLayer initialises SDL's timer, audio and video once, on the
// user-interface thread at start-up, and begins loading the graphics library in the background.
// AwaitMediaLayer returns once that background load is done (a playback started earlier waits
// for it itself).
int StartMediaLayer();
void AwaitMediaLayer();
// Shuts the media layer down at program end, after the last playback has ended.
void StopMediaLayer();

// --- Player thread. RunPlayback is the thread's entry: it plays Globals().currentFilePath until
// stopped and returns 0. StartPlayerThread starts it on a new thread with owner as the receiver
// of the progress messages; it marks engineRunning 1 before the thread exists, so a panel that
// stops the new playback at once never sees the previous playback's 0.
int RunPlayback(WindowHandle owner);
bool StartPlayerThread(WindowHandle owner);
// Blocks until no player thread runs (engineRunning reads 0) or the limit passes; false then.
// For a host's teardown that was not told of the end: a running host waits for MsgPlayerEnded.
bool AwaitPlayerEnd(int limitMilliseconds);

// The files that continue a file (the next files of the same drive): a playback that reads
// `after` to its end reads on into `path` without a break in the pictures or the sound, when
// `path` starts startsAfterSeconds after `after` by their names and `after` lasts that long
// (within 2 s), and `path` has the same streams. MsgRecordingShown says when the pictures of
// another file show. Replaces the chain given before; an empty one gives none. Any thread.
struct FollowingRecording {
    std::string after;
    std::string path;
    double startsAfterSeconds = 0;
};
void SetFollowingRecordings(std::vector<FollowingRecording> chain);

// --- Command functions.
void RequestStop();
void RequestQuit();
void RequestTogglePause();
void RequestSeekBy(int seconds);          // 10 Up, -10 Down, -5 Left, anything else Right (+5)
void RequestSeekToFraction(int perMille); // thousandths of the duration
void RequestVolume(int level);            // 0..128
void RequestSwapViews();
// Shows the next (direction 1) or the previous (-1) picture of both cameras and stays paused; a
// playing playback is paused first. Steps asked faster than they are shown are carried out in
// turn; a step back undoes a step on that is still waiting.
void RequestFrameStep(int direction);
// Asks which front picture is on screen once the commands asked before it have taken effect (a
// pause, a seek's picture, frame steps): MsgShownMoment comes back to replyTo with tag, at the
// latest a second or so later. Not answered when no playback takes the question.
void RequestShownMoment(WindowHandle replyTo, int tag);
void SetSpeedFactor(int factor);
int GetSpeedFactor();
void ToggleZoom();
void ToggleMirror();
void ToggleFullScreenLayout();

// --- Figures of the current or last playback, counted by the engine as it plays; for the test
// host and the benchmarks. Reset when a playback starts.
struct PlaybackFigures {
    std::int64_t picturesShown = 0;      // front pictures taken for display
    std::int64_t droppedBeforeQueue = 0; // late pictures dropped by the video decoders
    std::int64_t droppedAtDisplay = 0;   // late pictures dropped by the refresh
    // Front pictures the decoder left out undecoded to keep up (non-reference pictures, or
    // while far behind those between key pictures): skipped by choice, not late.
    std::int64_t skippedByChoice = 0;
    std::int64_t rearPicturesShown = 0;
    double firstPictureSeconds = -1;          // RunPlayback to the first shown picture; -1 none
    std::vector<double> videoMinusAudio;      // seconds, at each shown picture with both clocks
    std::vector<double> frontMinusRear;       // seconds, front minus rear picture time when shown
    std::vector<double> seekToPictureSeconds; // seek request to the first picture after it
    std::vector<double> frameStepSeconds;     // frame step command to its picture drawn
    std::int64_t stepsBackDecodedBehind = 0;  // steps back shown from the pictures decoded behind
    std::int64_t telemetryDelivered = 0;      // 1046/1047 pairs posted
    // The share of videoMinusAudio taken in the first second after the first picture, and in
    // the first second after the first picture of each seek.
    std::vector<double> videoMinusAudioFirstSecond;
    std::vector<double> videoMinusAudioAfterSeek;
    std::vector<double> shownAtSeconds; // RunPlayback to each shown front picture
    // Player-thread CPU seconds spent scaling and converting pictures, uploading them into
    // textures, and clearing, copying and presenting (the rest of each drawing).
    double scaleCpuSeconds = 0;
    double uploadCpuSeconds = 0;
    double presentCpuSeconds = 0;
    std::int64_t drawings = 0; // DisplayPictures calls that drew
    // A drive read on through its files: RunPlayback to the first picture of each file read on
    // into, and the largest step between the end of one sound frame and the start of the next
    // (seconds, either way; a break in the sound's times, as at a file boundary).
    std::vector<double> fileShownAtSeconds;
    double largestSoundBreak = 0;
};
PlaybackFigures CurrentPlaybackFigures();

// The presentation time, in seconds of the file, of the front picture on screen now (the last one
// taken for showing, also while paused); NaN before the playback's first picture. For the
// panels that keep or export the moment a driver is looking at.
double ShownPictureSeconds();

} // namespace velk
