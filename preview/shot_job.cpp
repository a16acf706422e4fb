// shot_job.cpp - the tool as a child process: spawned without a shell,
// watched by a thread that keeps the last line it writes on standard error
// and reaps it, and stopped by SIGTERM (SIGKILL if it does not stop).
#include "shot_job.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace penumbrascope::cli::preview {
namespace {

constexpr size_t kMaxLineBytes = 4096; // of the tool's last line, kept for the message
constexpr int kKeptJobs = 8;           // finished jobs whose progress can still be asked
constexpr auto kStopGrace = std::chrono::seconds(5);

// RAII for the spawn's attribute and file-action objects.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

ShotJobs::~ShotJobs() {
    std::unique_lock lock(mutex_);
    for (auto &[id, job] : jobs_) {
        if (!job->finished && job->pid > 0) {
            job->cancelled = true;
            ::kill(-job->pid, SIGTERM);
        }
    }
    for (auto &[id, job] : jobs_) {
        Job &j = *job;
        if (!finished_.wait_for(lock, kStopGrace, [&j] { return j.finished; }) && j.pid > 0)
            ::kill(-j.pid, SIGKILL);
    }
    for (auto &[id, job] : jobs_) {
        if (job->watcher.joinable()) {
            lock.unlock();
            job->watcher.join();
            lock.lock();
        }
    }
}

ShotJobs::Started ShotJobs::start(const std::vector<std::string> &words, std::vector<std::string> outputs,
                                  std::string output, std::string &id, std::string &error) {
    std::lock_guard lock(mutex_);
    for (const auto &[number, job] : jobs_) {
        if (!job->finished) {
            id = std::to_string(number);
            return Started::Busy;
        }
    }
    if (words.empty()) {
        error = "no command to run";
        return Started::Failed;
    }
    auto job = std::make_unique<Job>();
    job->outputs = std::move(outputs);
    job->output = std::move(output);
    job->before.resize(job->outputs.size());
    job->written.assign(job->outputs.size(), false);
    for (size_t i = 0; i < job->outputs.size(); ++i) {
        struct stat st {};
        if (::stat(job->outputs[i].c_str(), &st) == 0)
            job->before[i] = {true, uint64_t(st.st_dev), uint64_t(st.st_ino),
                              int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    }

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = std::string("cannot start the tool: ") + std::strerror(errno);
        return Started::Failed;
    }
    Fd readEnd{pipeFds[0]}, writeEnd{pipeFds[1]};
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.fd, STDERR_FILENO);
    // None of the server's sockets or files go to the tool.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    // The preview blocks its stop signals on every thread; the tool must
    // see them, SIGTERM above all, which is how a job is cancelled.
    sigset_t none, stops;
    sigemptyset(&none);
    sigemptyset(&stops);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&stops, signal);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &stops);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (const std::string &word : words)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (const int failed =
            ::posix_spawn(&pid, words[0].c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
        failed != 0) {
        error = "cannot start " + words[0] + ": " + std::strerror(failed);
        return Started::Failed;
    }
    job->pid = pid;
    ::close(writeEnd.fd); // the child holds its own copy
    writeEnd.fd = -1;
    Job &started = *job;
    const int errorPipe = readEnd.fd;
    readEnd.fd = -1; // the watcher owns it
    const uint64_t number = next_++;
    jobs_[number] = std::move(job);
    started.watcher = std::thread([this, &started, errorPipe] { watch(started, errorPipe); });
    // Finished jobs beyond the few kept are forgotten.
    while (jobs_.size() > size_t(kKeptJobs) && jobs_.begin()->second->finished) {
        jobs_.begin()->second->watcher.join();
        jobs_.erase(jobs_.begin());
    }
    id = std::to_string(number);
    return Started::Yes;
}

void ShotJobs::watch(Job &job, int errorPipe) {
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(errorPipe, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard lock(mutex_);
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n' || c == '\r') {
                if (!job.partial.empty())
                    job.lastLine = std::move(job.partial);
                job.partial.clear();
            } else if (job.partial.size() < kMaxLineBytes) {
                job.partial += c;
            }
        }
    }
    ::close(errorPipe);
    // Waited for without reaping first, so that a cancel never signals a
    // process id that the system may have given to another process.
    siginfo_t info{};
    while (::waitid(P_PID, id_t(job.pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(mutex_);
    int status = 0;
    while (::waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
    }
    job.status = status;
    if (!job.partial.empty())
        job.lastLine = std::move(job.partial);
    countWritten(job);
    job.finished = true;
    finished_.notify_all();
}

void ShotJobs::countWritten(Job &job) {
    for (size_t i = 0; i < job.outputs.size(); ++i) {
        if (job.written[i])
            continue;
        struct stat st {};
        if (::stat(job.outputs[i].c_str(), &st) != 0)
            continue;
        const FileId now{true, uint64_t(st.st_dev), uint64_t(st.st_ino),
                         int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
        const FileId &was = job.before[i];
        if (!was.exists || was.device != now.device || was.inode != now.inode ||
            was.modified != now.modified) {
            job.written[i] = true;
            ++job.done;
        }
    }
}

ShotJobs::Job *ShotJobs::find(const std::string &id) {
    uint64_t number = 0;
    try {
        number = std::stoull(id);
    } catch (...) {
        return nullptr;
    }
    const auto it = jobs_.find(number);
    return it == jobs_.end() ? nullptr : it->second.get();
}

bool ShotJobs::progress(const std::string &id, Progress &progress) {
    std::lock_guard lock(mutex_);
    Job *found = find(id);
    if (!found)
        return false;
    Job &job = *found;
    if (!job.finished)
        countWritten(job);
    progress.done = job.done;
    progress.total = job.outputs.size();
    progress.output = job.output;
    progress.message.clear();
    if (!job.finished) {
        progress.state = "running";
    } else if (job.cancelled) {
        progress.state = "cancelled";
    } else if (WIFEXITED(job.status) && WEXITSTATUS(job.status) == 0) {
        progress.state = "done";
    } else {
        progress.state = "failed";
        progress.message = job.lastLine.empty() ? "the tool stopped without a message" : job.lastLine;
    }
    return true;
}

bool ShotJobs::cancel(const std::string &id) {
    std::lock_guard lock(mutex_);
    Job *found = find(id);
    if (!found)
        return false;
    Job &job = *found;
    if (!job.finished && !job.cancelled) {
        job.cancelled = true;
        ::kill(-job.pid, SIGTERM); // the tool's process group
    }
    return true;
}

} // namespace penumbrascope::cli::preview
