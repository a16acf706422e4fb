// browser_launch.cpp - spawns xdg-open with the URL as its one argument,
// with an empty signal mask and its output discarded (a launcher that finds
// no browser lists every one it tried, and browsers talk on standard error),
// and reaps it on a detached thread that reports a failed launch.
#include "browser_launch.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace penumbrascope::cli::preview {
namespace {

// Why a reaped launcher failed, or empty when it succeeded.
std::string launchFailure(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return "xdg-open could not open a browser (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    if (WIFSIGNALED(status))
        return "xdg-open was ended by signal " + std::to_string(WTERMSIG(status));
    return {};
}

// The child's standard input, output and error on /dev/null.
bool quietStreams(posix_spawn_file_actions_t &actions) {
    return posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0;
}

} // namespace

Status openInBrowser(const std::string &url, LaunchFailed failed) {
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return Status::error(1, "cannot start a browser");
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attributes);
        return Status::error(1, "cannot start a browser");
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    std::string program = "xdg-open";
    std::string argument = url;
    char *argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int rc = quietStreams(actions)
                       ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ)
                       : ENOMEM;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return Status::error(rc, std::string("cannot run xdg-open: ") + std::strerror(rc));
    std::thread([pid, failed = std::move(failed)] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return;
        }
        if (const std::string why = launchFailure(status); !why.empty() && failed)
            failed(why);
    }).detach();
    return {};
}

} // namespace penumbrascope::cli::preview
