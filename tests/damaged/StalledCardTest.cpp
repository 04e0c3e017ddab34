// A card whose reads stop coming back (pulled while a slow reader waits on it): the recording is
// fed through a pipe that delivers its first part and then nothing, so the engine's read blocks
// in the kernel where no interrupt callback reaches it. A stop must still end the playback, the
// next playback must play, and the blocked read, once it returns, must free what it was left.

#include "DamagedFiles.h"
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace velk::test {
namespace {

// A named pipe that hands out the first bytes of a file and then holds still until released;
// released, it closes its end and the reader sees the end of the file.
class StallingPipe {
public:
    StallingPipe(const fs::path& path, std::string prefix) : m_path(path) {
        fs::remove(path);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
        // Read and write: the open neither waits for the reader nor leaves it alone on the
        // pipe before the first bytes are written. The writer thread owns the descriptor.
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
        EXPECT_GE(fd, 0) << path;
        m_writer = std::thread([this, fd, prefix = std::move(prefix)] {
            std::size_t done = 0;
            while (fd >= 0 && !m_released) {
                if (done == prefix.size()) {
                    std::this_thread::sleep_for(20ms); // the stall
                    continue;
                }
                const ssize_t n = write(fd, prefix.data() + done, prefix.size() - done);
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                } else if (n < 0 && errno == EAGAIN) {
                    pollfd room{fd, POLLOUT, 0};
                    poll(&room, 1, 20); // until the reader makes room or the release comes
                } else {
                    break;
                }
            }
            if (fd >= 0) close(fd);
        });
    }
    ~StallingPipe() {
        Release();
        fs::remove(m_path);
    }
    void Release() {
        m_released = true;
        if (m_writer.joinable()) m_writer.join();
    }
    std::string Path() const { return m_path.string(); }

private:
    fs::path m_path;
    std::atomic<bool> m_released{false};
    std::thread m_writer;
};

struct StallCase {
    const char* name;
    double shareDelivered; // of the recording, before the pipe stalls
    bool playsFirst;       // the delivered part shows pictures before the stop
};

class StalledCardTest : public EngineTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StalledCardTest, AStopEndsThePlaybackAndTheNextOnePlays) {
    const StallCase& c = GetParam();
    const std::string source = FastStartRecording();
    const std::string healthy = Recording({"--duration", "1.5", "--front", "320x180"});
    const int threadsBefore = ThreadCount();
    StallingPipe pipe(fs::path(source).parent_path() / (std::string("stall-") + c.name),
                      Cut(ReadAll(source), c.shareDelivered));

    StartPlayback(pipe.Path());
    if (c.playsFirst) {
        ASSERT_TRUE(Poster().waitFor(
            [](const std::vector<RecordedMessage>&) {
                return CurrentPlaybackFigures().picturesShown > 0;
            },
            20s))
            << "the delivered part showed no picture";
    } else {
        std::this_thread::sleep_for(300ms); // the open is under way, blocked on the pipe
    }
    // Without a bound the stop waited for the blocked read for as long as the card stalled.
    ASSERT_TRUE(StopPlayback(15s)) << c.name << ": the stop waited for the stalled read";

    StartPlayback(healthy);
    EXPECT_TRUE(Poster().waitFor(
        [](const std::vector<RecordedMessage>&) {
            return CurrentPlaybackFigures().picturesShown > 0;
        },
        20s))
        << c.name << ": the next playback showed nothing beside the stalled one";
    EXPECT_TRUE(MessagesWithId(MsgOpenFailed).empty())
        << "the given-up playback's late failure reached the panels of the next";
    ASSERT_TRUE(StopPlayback());

    // The card comes back: the blocked read returns and its thread frees what it was left.
    pipe.Release();
    for (int i = 0; i < 250 && ThreadCount() > threadsBefore; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_LE(ThreadCount(), threadsBefore) << c.name << ": the given-up read thread stayed";
    EXPECT_TRUE(MessagesWithId(MsgOpenFailed).empty());
}

INSTANTIATE_TEST_SUITE_P(Reads, StalledCardTest,
                         ::testing::Values(StallCase{"WhilePlaying", 0.5, true},
                                           StallCase{"WhileOpening", 0.0, false}),
                         [](const ::testing::TestParamInfo<StallCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace velk::test
