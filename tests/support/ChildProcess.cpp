/*
 * Starts test programs with fork and exec, wiring their standard streams to pipes, files or
 * /dev/null, and collects their output and exit status. SpawnChild is the one way in; RunToEnd,
 * RunProgram and ProgramOutput spawn through it and, when they read output, drain the pipe to its
 * end with readToEnd before calling WaitExit, so a child that writes a lot cannot block on a full
 * pipe while the parent waits. ScratchFolder makes one temporary folder per process on first call
 * and has it removed at exit; RunToEnd keeps its standard error files there.
 */
#include "ChildProcess.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velk::test {

namespace {

// Path made by ScratchFolder; it stays empty when mkdtemp failed, which removeScratch takes as
// nothing to remove.
std::string g_scratch;

void removeScratch() {
    if (g_scratch.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(g_scratch, ignored);
}

// Reads fd to its end and closes it.
std::string readToEnd(int fd) {
    std::string out;
    char chunk[65536];
    ssize_t n;
    // A read interrupted by a signal is retried; the loop ends at end of file or on any other
    // error, so the text may be partial after an error.
    while ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(chunk, size_t(n));
    close(fd);
    return out;
}

} // namespace

ChildProcess SpawnChild(const std::vector<std::string>& arguments, bool pipeInput, bool pipeOutput,
                        const std::string& errorFile, const std::string& outputFile, int keptFd,
                        bool errorToOutput) {
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // With O_CLOEXEC no pipe end reaches the executed program except the copies dup2 puts on 0 or
    // 1, since dup2 clears the flag on the new descriptor.
    if (pipeInput && pipe2(in, O_CLOEXEC) != 0) return {};
    if (pipeOutput && pipe2(out, O_CLOEXEC) != 0) {
        if (pipeInput) {
            close(in[0]);
            close(in[1]);
        }
        return {};
    }
    // The pointers point into arguments, which outlive the exec; execvp needs the closing null.
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Taken before fork so the child can tell whether its parent already died before prctl ran, in
    // which case no death signal would ever come and it exits at once with 127.
    const int parent = getpid();
    const int pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        // The runner's ignored SIGPIPE would be inherited through exec.
        std::signal(SIGPIPE, SIG_DFL);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(pipeInput ? in[0] : devNull, 0);
        const int outFile =
            outputFile.empty() ? -1 : open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Standard output goes to the pipe first, then to outputFile if it opened, else to
        // /dev/null.
        dup2(pipeOutput ? out[1] : outFile >= 0 ? outFile : devNull, 1);
        const int err = errorFile.empty()
                            ? devNull
                            : open(errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Descriptor 1 is already set here, so errorToOutput follows wherever standard output
        // went; an errorFile that fails to open falls back to /dev/null.
        dup2(errorToOutput ? 1 : err >= 0 ? err : devNull, 2);
        if (keptFd >= 0) fcntl(keptFd, F_SETFD, 0);
        execvp(argv[0], argv.data());
        // Reached only when execvp failed; _exit skips the inherited atexit handlers, so a failed
        // child does not remove the parent's scratch folder.
        _exit(127);
    }
    if (pid < 0) {
        for (const int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0) close(fd);
        return {};
    }
    ChildProcess child;
    child.pid = pid;
    // The parent closes the child's ends: without closing out[1], readToEnd on output would never
    // see end of file.
    if (pipeInput) {
        close(in[0]);
        child.input = in[1];
    }
    if (pipeOutput) {
        close(out[1]);
        child.output = out[0];
    }
    return child;
}

int WaitExit(int pid) {
    int status = 0;
    int done;
    while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Also -1 when waitpid fails for other reasons, such as pid not being a child.
    return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int WaitExitWithin(int pid, int guardMilliseconds, int stepMilliseconds,
                   const std::function<void()>& meanwhile) {
    // The child is looked at guard/step + 1 times; with 1000 and 100 that is 11 looks and about
    // 1.1 s of sleeping before the kill.
    for (int waited = 0; waited <= guardMilliseconds; waited += stepMilliseconds) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (meanwhile) meanwhile();
        usleep(useconds_t(stepMilliseconds) * 1000);
    }
    kill(pid, SIGKILL);
    // Reaps the killed child so it leaves no zombie.
    WaitExit(pid);
    return -1;
}

ProgramRun RunToEnd(const std::vector<std::string>& arguments) {
    // Standard error goes to a file of its own: read after the end, it can never fill a pipe
    // while we wait on standard output.
    static std::atomic<int> counter{0};
    // The counter keeps names apart across calls and threads: run-1.stderr, run-2.stderr and so
    // on.
    const std::string errorFile = ScratchFolder() + "/run-" + std::to_string(++counter) + ".stderr";
    ProgramRun run;
    const ChildProcess child = SpawnChild(arguments, false, true, errorFile);
    if (child.pid < 0) return run;
    run.output = readToEnd(child.output);
    run.status = WaitExit(child.pid);
    {
        std::ifstream errors(errorFile, std::ios::binary);
        run.errors.assign(std::istreambuf_iterator<char>(errors), {});
    }
    // Deleted once read, so the scratch folder does not grow with each run.
    std::remove(errorFile.c_str());
    return run;
}

int RunProgram(const std::vector<std::string>& arguments) {
    const ChildProcess child = SpawnChild(arguments, false, false);
    return child.pid < 0 ? -1 : WaitExit(child.pid);
}

std::string ProgramOutput(const std::vector<std::string>& arguments) {
    const ChildProcess child = SpawnChild(arguments, false, true);
    if (child.pid < 0) return {};
    std::string out = readToEnd(child.output);
    WaitExit(child.pid);
    return out;
}

std::string ScratchFolder() {
    static std::once_flag once;
    std::call_once(once, [] {
        char pattern[] = "/tmp/velk-test-XXXXXX";
        if (mkdtemp(pattern)) g_scratch = pattern;
        // Registered even when mkdtemp fails; removeScratch then does nothing.
        std::atexit(removeScratch);
    });
    return g_scratch;
}

} // namespace velk::test
