// Packet and frame queues: the hand-over between the read_thread, the decoder threads and the
// consumers. Serial numbers let every consumer recognise data from before the last seek.

#include "VideoState.h"

#include <mutex>

namespace velk {

AVPacket FlushMarker;

void PrepareFlushMarker() {
    // An empty packet whose data points at itself: never freed, never counted as data. Made
    // once for the process: a read_thread left blocked by an earlier playback still compares
    // its packets with it while the next playback starts.
    static std::once_flag made;
    std::call_once(made, [] {
        FlushMarker = AVPacket{};
        FlushMarker.pts = AV_NOPTS_VALUE;
        FlushMarker.dts = AV_NOPTS_VALUE;
        FlushMarker.pos = -1;
        FlushMarker.data = reinterpret_cast<std::uint8_t*>(&FlushMarker);
    });
}

namespace {
int CreateLockPair(SDL_mutex** mutex, SDL_cond** condition) {
    *mutex = SDL_CreateMutex();
    if (!*mutex) {
        av_log(nullptr, AV_LOG_FATAL, "SDL_CreateMutex(): %s\n", SDL_GetError());
        return AVERROR(ENOMEM);
    }
    *condition = SDL_CreateCond();
    if (!*condition) {
        av_log(nullptr, AV_LOG_FATAL, "SDL_CreateCond(): %s\n", SDL_GetError());
        return AVERROR(ENOMEM);
    }
    return 0;
}
} // namespace

// Init leaves the queue refusing packets with serial 0, so the marker that Start appends raises it
// to 1 before any data goes in.
int EncodedPacketQueue::Init() {
    first = last = nullptr;
    packetCount = 0;
    byteSize = 0;
    totalDuration = 0;
    serial = 0;
    abortRequested = 1; // refuses packets until Start
    return CreateLockPair(&mutex, &condition);
}

// The caller holds mutex. On a refusal (-1) the packet is left untouched, and Put then releases
// its payload. The marker node is counted too: it adds one to packetCount and kPacketNodeOverhead
// to byteSize.
int EncodedPacketQueue::AppendLocked(AVPacket* pkt) {
    if (abortRequested) return -1;
    auto* node = static_cast<PacketNode*>(av_malloc(sizeof(PacketNode)));
    if (!node) return -1;
    if (IsFlushMarker(pkt))
        node->packet = *pkt; // the marker owns nothing
    else
        av_packet_move_ref(&node->packet, pkt); // the node takes the payload's reference
    node->next = nullptr;
    // The serial rises before the node takes it, so the marker and every packet after it carry the
    // new number: at serial 3 the marker and what follows get 4.
    if (IsFlushMarker(pkt)) serial.fetch_add(1);
    node->serial = serial.load();
    if (!last)
        first = node;
    else
        last->next = node;
    last = node;
    packetCount.fetch_add(1);
    byteSize.fetch_add(node->packet.size + kPacketNodeOverhead);
    totalDuration.fetch_add(node->packet.duration);
    SDL_CondSignal(condition);
    return 0;
}

// Each Start appends the marker, so consumers see a new serial even after an Abort and a later
// Start.
void EncodedPacketQueue::Start() {
    SDL_LockMutex(mutex);
    abortRequested = 0;
    AppendLocked(&FlushMarker);
    SDL_UnlockMutex(mutex);
}

int EncodedPacketQueue::Put(AVPacket* pkt) {
    SDL_LockMutex(mutex);
    int ret = AppendLocked(pkt);
    SDL_UnlockMutex(mutex);
    // On failure the payload is released here, so the caller's packet is empty whether or not it
    // was queued. The marker owns nothing and is never unreferenced.
    if (ret < 0 && !IsFlushMarker(pkt)) av_packet_unref(pkt);
    return ret;
}

// An empty packet (no data, size 0) for the given stream; Put moves its contents into the node,
// and only the empty shell is freed here.
int EncodedPacketQueue::PutEndMarker(int streamIndex) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return -1;
    pkt->data = nullptr;
    pkt->size = 0;
    pkt->stream_index = streamIndex;
    int ret = Put(pkt);
    av_packet_free(&pkt);
    return ret;
}

// Returns 1 with a packet, 0 when not blocking and empty, and -1 on abort even if packets remain.
// The payload's reference passes to the caller with the node's packet, and the node itself is
// freed.
int EncodedPacketQueue::Get(AVPacket* pkt, bool block, int* serialOut) {
    int ret;
    SDL_LockMutex(mutex);
    for (;;) {
        if (abortRequested) {
            ret = -1;
            break;
        }
        PacketNode* node = first;
        if (node) {
            first = node->next;
            if (!first) last = nullptr;
            packetCount.fetch_sub(1);
            byteSize.fetch_sub(node->packet.size + kPacketNodeOverhead);
            totalDuration.fetch_sub(node->packet.duration);
            *pkt = node->packet;
            if (serialOut) *serialOut = node->serial;
            av_free(node);
            ret = 1;
            break;
        }
        if (!block) {
            ret = 0;
            break;
        }
        SDL_CondWait(condition, mutex);
    }
    SDL_UnlockMutex(mutex);
    return ret;
}

// Empties the list but leaves serial and abortRequested as they are; marker nodes are freed
// without unreferencing.
void EncodedPacketQueue::Flush() {
    SDL_LockMutex(mutex);
    for (PacketNode* node = first; node;) {
        PacketNode* next = node->next;
        if (!IsFlushMarker(&node->packet)) av_packet_unref(&node->packet);
        av_free(node);
        node = next;
    }
    first = last = nullptr;
    packetCount = 0;
    byteSize = 0;
    totalDuration = 0;
    SDL_UnlockMutex(mutex);
}

// Wakes one waiter of Get. The frame queue's waiters test this flag only when their own condition
// is signalled (DecodedFrameQueue::Signal).
void EncodedPacketQueue::Abort() {
    SDL_LockMutex(mutex);
    abortRequested = 1;
    SDL_CondSignal(condition);
    SDL_UnlockMutex(mutex);
}

// Copes with a partly failed Init: each piece is freed only if it was made, and Flush runs only
// while the mutex exists.
void EncodedPacketQueue::Destroy() {
    if (mutex) Flush();
    if (mutex) SDL_DestroyMutex(mutex);
    if (condition) SDL_DestroyCond(condition);
    mutex = nullptr;
    condition = nullptr;
}

// --- Frame queue

int DecodedFrameQueue::Init(EncodedPacketQueue* queue, int requestedCapacity, int keepLast) {
    readIndex = writeIndex = 0;
    count = 0;
    shownHeld = 0;
    packetQueue = queue;
    capacity = FFMIN(requestedCapacity, kMaxFrameQueueSize);
    // With holdShown, the frame last taken stays in its slot until the following one is taken, so
    // it can be drawn again.
    holdShown = keepLast ? 1 : 0;
    if (int ret = CreateLockPair(&mutex, &condition); ret < 0) return ret;
    for (int i = 0; i < capacity; ++i) {
        slots[i] = QueuedFrame{};
        slots[i].frame = av_frame_alloc();
        // Frames already allocated stay; Destroy frees them and skips null slots.
        if (!slots[i].frame) return AVERROR(ENOMEM);
    }
    return 0;
}

void DecodedFrameQueue::ReleaseSlot(QueuedFrame* slot) {
    av_frame_unref(slot->frame);
    if (slot->hasTextItem) {
        avsubtitle_free(&slot->textItem);
        slot->hasTextItem = false;
    }
}

void DecodedFrameQueue::Destroy() {
    for (int i = 0; i < capacity; ++i) {
        if (!slots[i].frame) continue;
        ReleaseSlot(&slots[i]);
        av_frame_free(&slots[i].frame);
    }
    if (mutex) SDL_DestroyMutex(mutex);
    if (condition) SDL_DestroyCond(condition);
    mutex = nullptr;
    condition = nullptr;
}

void DecodedFrameQueue::Signal() {
    SDL_LockMutex(mutex);
    SDL_CondSignal(condition);
    SDL_UnlockMutex(mutex);
}

// Blocks while all slots are full and returns null on abort. writeIndex is read and advanced
// outside the lock, so the queue has a single producer: fill the slot returned, then call Push.
QueuedFrame* DecodedFrameQueue::AwaitFreeSlot() {
    SDL_LockMutex(mutex);
    while (count >= capacity && !packetQueue->abortRequested)
        SDL_CondWait(condition, mutex);
    SDL_UnlockMutex(mutex);
    if (packetQueue->abortRequested) return nullptr;
    return &slots[writeIndex];
}

void DecodedFrameQueue::Push() {
    slots[writeIndex].sequence = ++pushedCount;
    if (++writeIndex == capacity) writeIndex = 0;
    SDL_LockMutex(mutex);
    count.fetch_add(1);
    SDL_CondSignal(condition);
    SDL_UnlockMutex(mutex);
}

QueuedFrame* DecodedFrameQueue::AwaitFilledSlot() {
    SDL_LockMutex(mutex);
    // The held shown frame counts in count but is not waiting: with count 1 and shownHeld 1 the
    // consumer still waits.
    while (count - shownHeld <= 0 && !packetQueue->abortRequested)
        SDL_CondWait(condition, mutex);
    SDL_UnlockMutex(mutex);
    if (packetQueue->abortRequested) return nullptr;
    return CurrentSlot();
}

void DecodedFrameQueue::Next() {
    // The first Next only marks the frame at readIndex as held. Each later one releases the held
    // frame and advances, so the frame just taken becomes the held one at readIndex.
    if (holdShown && !shownHeld) {
        shownHeld = 1;
        return;
    }
    ReleaseSlot(&slots[readIndex]);
    if (++readIndex == capacity) readIndex = 0;
    SDL_LockMutex(mutex);
    count.fetch_sub(1);
    SDL_CondSignal(condition);
    SDL_UnlockMutex(mutex);
}

std::int64_t DecodedFrameQueue::LastShownPosition() const {
    const QueuedFrame& slot = slots[readIndex];
    // -1 when nothing is held yet, or when the held frame comes from before the queue's last
    // marker.
    if (shownHeld && slot.serial == packetQueue->serial) return slot.bytePosition;
    return -1;
}

} // namespace velk
