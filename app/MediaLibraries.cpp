// The FFmpeg and SDL libraries are loaded on their first use instead of at program start: with
// the ~160 libraries they pull in (codecs, protocols, sound and display back-ends) they were most
// of the dynamic linking before the main window could show, and only the media layer and a
// playback need them.
//
// Each FFmpeg or SDL function the engine calls is defined here as a jump through a slot of its
// own. A slot first holds a stub that loads the function's group of libraries (once, from any
// thread), fills every slot of the group and jumps on; later calls cost one indirect jump. The
// functions are hidden, so nothing outside this program binds to them; linked with --as-needed,
// the program then records neither FFmpeg nor SDL as needed. A function missing from the lists
// below still works: the linker records its library as needed again, and the test of the
// program's start notices.

#include "MediaLibraries.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <thread>

#include <dlfcn.h>

#define VELK_FFMPEG_FUNCTIONS(X)                                                                  \
    X(av_channel_layout_compare) X(av_channel_layout_copy) X(av_channel_layout_default)           \
    X(av_channel_layout_from_mask) X(av_channel_layout_uninit) X(av_dict_copy)                    \
    X(av_dump_format) X(av_fast_malloc) X(av_find_best_stream)                                    \
    X(av_format_inject_global_side_data) X(av_frame_alloc) X(av_frame_free)                       \
    X(av_frame_move_ref) X(av_frame_ref) X(av_frame_unref) X(av_free) X(av_freep)                \
    X(av_get_bytes_per_sample)                                                                    \
    X(av_get_sample_fmt_name) X(av_gettime_relative) X(av_guess_frame_rate)                       \
    X(av_guess_sample_aspect_ratio) X(av_image_alloc) X(av_interleaved_write_frame) X(av_log)     \
    X(av_log2) X(av_log_format_line2) X(av_log_get_level) X(av_log_set_callback) X(av_malloc)     \
    X(av_packet_alloc) X(av_packet_clone) X(av_packet_free) X(av_packet_move_ref)                 \
    X(av_packet_ref) X(av_packet_rescale_ts) X(av_packet_unref) X(av_read_frame)                  \
    X(av_read_pause) X(av_read_play) X(av_rescale_q) X(av_samples_get_buffer_size)                \
    X(av_seek_frame) X(av_sha_alloc) X(av_sha_final) X(av_sha_init) X(av_sha_update)              \
    X(av_strerror) X(av_usleep) X(av_write_trailer) X(avcodec_alloc_context3)                     \
    X(avcodec_decode_subtitle2) X(avcodec_find_decoder) X(avcodec_find_decoder_by_name)           \
    X(avcodec_flush_buffers) X(avcodec_free_context) X(avcodec_open2)                             \
    X(avcodec_parameters_copy) X(avcodec_parameters_to_context) X(avcodec_receive_frame)          \
    X(avcodec_send_packet) X(avformat_alloc_context) X(avformat_alloc_output_context2)            \
    X(avformat_close_input) X(avformat_find_stream_info) X(avformat_free_context)                 \
    X(avformat_new_stream) X(avformat_open_input) X(avformat_seek_file)                           \
    X(avformat_write_header) X(avio_closep) X(avio_feof) X(avio_open) X(avio_size)                \
    X(avsubtitle_free) X(swr_alloc_set_opts2) X(swr_convert) X(swr_free) X(swr_init)              \
    X(swr_set_compensation) X(sws_freeContext) X(sws_getCachedContext) X(sws_getContext)          \
    X(sws_scale)

#define VELK_SDL_FUNCTIONS(X)                                                                    \
    X(SDL_CloseAudio) X(SDL_CondSignal) X(SDL_CondWait) X(SDL_CondWaitTimeout) X(SDL_CreateCond) \
    X(SDL_CreateMutex) X(SDL_CreateRenderer) X(SDL_CreateTexture) X(SDL_CreateThread)           \
    X(SDL_CreateWindowFrom) X(SDL_Delay) X(SDL_DestroyCond) X(SDL_DestroyMutex)                 \
    X(SDL_DestroyRenderer) X(SDL_DestroyTexture) X(SDL_DestroyWindow) X(SDL_DetachThread)       \
    X(SDL_GL_LoadLibrary) X(SDL_GL_UnloadLibrary) X(SDL_GetCPUCount) X(SDL_GetError)            \
    X(SDL_GetGlobalMouseState) X(SDL_GetRendererInfo) X(SDL_GetWindowWMInfo) X(SDL_Init)        \
    X(SDL_InitSubSystem) X(SDL_LoadFunction) X(SDL_LoadObject) X(SDL_LockMutex)                 \
    X(SDL_MixAudioFormat)                                                                       \
    X(SDL_OpenAudio) X(SDL_PauseAudio) X(SDL_PeepEvents) X(SDL_PumpEvents) X(SDL_PushEvent)     \
    X(SDL_QueryTexture) X(SDL_Quit) X(SDL_RenderClear) X(SDL_RenderCopy) X(SDL_RenderCopyEx)    \
    X(SDL_RenderPresent) X(SDL_RenderSetLogicalSize) X(SDL_SetHint) X(SDL_SetRenderDrawColor)   \
    X(SDL_SetTextureBlendMode) X(SDL_SetWindowFullscreen) X(SDL_SetWindowSize)                  \
    X(SDL_ShowCursor) X(SDL_UnlockMutex) X(SDL_UpdateYUVTexture) X(SDL_WaitThread)              \
    X(SDL_WasInit) X(SDL_atoi) X(SDL_getenv)

// The function, its slot and the slot's first value, a stub that loads the function's group of
// libraries. x86-64 only (CMake links the libraries directly elsewhere).
#define VELK_TRAMPOLINE(group, name)                                                             \
    ".globl " #name "\n.hidden " #name "\n.type " #name ",@function\n" #name ":\n"               \
    "    jmp *velk_slot_" #name "(%rip)\n"                                                       \
    "velk_lazy_" #name ":\n"                                                                     \
    "    leaq velk_slot_" #name "(%rip), %r11\n"                                                 \
    "    jmp velk_lazy_" #group "\n"                                                             \
    ".pushsection .data\n.balign 8\n.globl velk_slot_" #name "\n.hidden velk_slot_" #name "\n"   \
    "velk_slot_" #name ":\n    .quad velk_lazy_" #name "\n.popsection\n"
#define VELK_FFMPEG_TRAMPOLINE(name) VELK_TRAMPOLINE(ffmpeg, name)
#define VELK_SDL_TRAMPOLINE(name) VELK_TRAMPOLINE(sdl, name)

// Saves the argument registers (and %al of a variadic call, %r11 the slot), loads the group's
// libraries, restores the registers and jumps to the function now in the slot. The stack is
// 16-byte aligned at the call: 8 (return address) + 8 pushes + 136 bytes.
#define VELK_LAZY(group)                                                                         \
    ".hidden velk_lazy_" #group "\n"                                                             \
    "velk_lazy_" #group ":\n"                                                                    \
    "    push %rdi\n    push %rsi\n    push %rdx\n    push %rcx\n"                               \
    "    push %r8\n    push %r9\n    push %rax\n    push %r11\n"                                 \
    "    sub $136, %rsp\n"                                                                       \
    "    movdqu %xmm0, 0(%rsp)\n    movdqu %xmm1, 16(%rsp)\n"                                    \
    "    movdqu %xmm2, 32(%rsp)\n    movdqu %xmm3, 48(%rsp)\n"                                   \
    "    movdqu %xmm4, 64(%rsp)\n    movdqu %xmm5, 80(%rsp)\n"                                   \
    "    movdqu %xmm6, 96(%rsp)\n    movdqu %xmm7, 112(%rsp)\n"                                  \
    "    call velk_load_" #group "\n"                                                            \
    "    movdqu 0(%rsp), %xmm0\n    movdqu 16(%rsp), %xmm1\n"                                    \
    "    movdqu 32(%rsp), %xmm2\n    movdqu 48(%rsp), %xmm3\n"                                   \
    "    movdqu 64(%rsp), %xmm4\n    movdqu 80(%rsp), %xmm5\n"                                   \
    "    movdqu 96(%rsp), %xmm6\n    movdqu 112(%rsp), %xmm7\n"                                  \
    "    add $136, %rsp\n"                                                                       \
    "    pop %r11\n    pop %rax\n    pop %r9\n    pop %r8\n"                                     \
    "    pop %rcx\n    pop %rdx\n    pop %rsi\n    pop %rdi\n"                                   \
    "    jmp *(%r11)\n"

asm(".text\n" VELK_LAZY(ffmpeg) VELK_LAZY(sdl) VELK_FFMPEG_FUNCTIONS(VELK_FFMPEG_TRAMPOLINE)
        VELK_SDL_FUNCTIONS(VELK_SDL_TRAMPOLINE));

#define VELK_SLOT(name) extern "C" __attribute__((visibility("hidden"))) void* velk_slot_##name;
VELK_FFMPEG_FUNCTIONS(VELK_SLOT)
VELK_SDL_FUNCTIONS(VELK_SLOT)

namespace {

#define VELK_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)
// In dependency order.
const char* const kFfmpegLibraries[] = {
    VELK_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR),
    VELK_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR),
    VELK_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR),
    VELK_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
    VELK_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR),
};
const char* const kSdlLibraries[] = {"libSDL2-2.0.so.0"}; // SDL 2's name for all its 2.x

template <size_t N>
struct Group {
    void* handles[N];
    explicit Group(const char* const (&libraries)[N]) {
        for (size_t i = 0; i < N; ++i) {
            handles[i] = dlopen(libraries[i], RTLD_NOW | RTLD_GLOBAL);
            if (!handles[i]) {
                // As the dynamic linker ends a program whose libraries are missing.
                std::fprintf(stderr, "velk-viewer: %s\n", dlerror());
                std::_Exit(127);
            }
        }
    }
    void* find(const char* name) const {
        for (void* handle : handles)
            if (void* function = dlsym(handle, name)) return function;
        std::fprintf(stderr, "velk-viewer: the libraries lack %s\n", name);
        std::_Exit(127);
    }
};

#define VELK_FILL(name) velk_slot_##name = group.find(#name);

std::once_flag g_ffmpegLoaded;
std::once_flag g_sdlLoaded;

} // namespace

// Called by the stubs above on any thread; the first call of a group loads it, the others wait.
extern "C" __attribute__((visibility("hidden"), used)) void velk_load_ffmpeg() {
    std::call_once(g_ffmpegLoaded, [] {
        const Group group(kFfmpegLibraries);
        VELK_FFMPEG_FUNCTIONS(VELK_FILL)
    });
}

extern "C" __attribute__((visibility("hidden"), used)) void velk_load_sdl() {
    std::call_once(g_sdlLoaded, [] {
        const Group group(kSdlLibraries);
        VELK_SDL_FUNCTIONS(VELK_FILL)
    });
}

namespace velk {

void PreloadMediaLibraries() { std::thread(velk_load_ffmpeg).detach(); }

} // namespace velk
