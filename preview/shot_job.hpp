// shot_job.hpp - "Render shot": the whole shot rendered by the tool itself,
// as a child process given exactly the words of the command the page shows.
//
// The child is started with posix_spawn from an argument array (no shell,
// so nothing in a word is ever read as shell syntax), with standard input
// and output on /dev/null, standard error on a pipe whose last line is the
// job's message, no descriptor of the server's but those, no signal
// blocked, and in a process group of its own (a Ctrl+C meant for the
// preview reaches the tool through the preview, which stops it). Progress
// is the count of the shot's output files the tool has written since the
// job began: the tool writes each frame atomically, so a frame counts once
// its file is in place, a new file where an old one may have been. One job
// runs at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace penumbrascope::cli::preview {

class ShotJobs {
  public:
    struct Progress {
        std::string state; // "running", "done", "failed" or "cancelled"
        size_t done = 0;   // frames written
        size_t total = 0;
        std::string message; // the tool's last line on standard error, when it failed
        std::string output;  // the frames' name, as the command has it
    };

    ShotJobs() = default;
    ~ShotJobs(); // stops a running job and waits for it
    ShotJobs(const ShotJobs &) = delete;
    ShotJobs &operator=(const ShotJobs &) = delete;

    enum class Started { Yes, Busy, Failed };
    // Starts `words` (words[0] the tool's path) writing the files `outputs`,
    // one per frame; `output` is how the command names them. `id` receives
    // the job's id; Busy while another job runs; Failed with `error` when
    // the tool cannot be started.
    Started start(const std::vector<std::string> &words, std::vector<std::string> outputs, std::string output,
                  std::string &id, std::string &error);

    // False for an unknown id.
    bool progress(const std::string &id, Progress &progress);
    // Stops the job's tool (its complete frames stay); false for an unknown id.
    bool cancel(const std::string &id);

  private:
    struct FileId {
        bool exists = false;
        uint64_t device = 0, inode = 0;
        int64_t modified = 0; // nanoseconds
    };
    struct Job {
        pid_t pid = -1;
        bool finished = false; // the child has exited (and been reaped)
        bool cancelled = false;
        int status = 0;
        std::string lastLine, partial;
        std::vector<std::string> outputs;
        std::vector<FileId> before; // each output as the job found it
        std::vector<bool> written;
        size_t done = 0;
        std::string output;
        std::thread watcher;
    };
    // The job an id names, or null; the caller holds mutex_.
    Job *find(const std::string &id);
    void watch(Job &job, int errorPipe);
    void countWritten(Job &job);

    std::mutex mutex_;
    std::condition_variable finished_;
    std::map<uint64_t, std::unique_ptr<Job>> jobs_;
    uint64_t next_ = 1;
};

} // namespace penumbrascope::cli::preview
