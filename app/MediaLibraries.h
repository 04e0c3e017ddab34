#pragma once

namespace velk {

// Loads the FFmpeg libraries on a thread of their own, so that the first playback does not wait
// for them. Without it they load on the engine's first call into them (SDL, which the media
// layer's start needs at once, loads on that first call). Linux x86-64 builds only
// (elsewhere the libraries are linked as usual and this does nothing of note).
void PreloadMediaLibraries();

} // namespace velk
