// browser_launch_test.cpp - the browser is started without a shell: the URL
// reaches xdg-open as one argument, whatever it holds; a launcher that fails
// is reported in one message, and its chatter stays off our terminal.
#include "browser_launch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace penumbrascope::cli::preview {
namespace {

namespace fs = std::filesystem;

// Runs openInBrowser against a PATH that each test controls and puts back before its assertions,
// so that a failed one cannot affect later tests. Two tests place their own xdg-open script first
// on PATH, in a directory named after the process id; the last leaves no program to find. The
// outcome is read from the returned Status, from a file the script writes, or from the failure
// callback.
TEST(BrowserLaunch, TheUrlIsPassedVerbatimAsOneArgument) {
    const fs::path dir = fs::temp_directory_path() / ("browser-launch-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path record = dir / "args";
    {
        // A stand-in xdg-open that writes its argument count and arguments.
        std::ofstream script(dir / "xdg-open");
        // The script writes to a temporary name and then renames it, so the polling loop below
        // cannot find a half-written record.
        script << "#!/bin/sh\n{ echo \"$#\"; printf '%s\\n' \"$@\"; } > '" << record.string() << ".tmp'\n"
               << "mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
    }
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);

    // A shell would split this at & and ; and run the touch command, leaving a file named pwned.
    const std::string url = "http://127.0.0.1:8080/?a=1&b=$(touch pwned);`x` 'q'";
    const Status status = openInBrowser(url);
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(status) << status.message;

    // The script may still be running when openInBrowser returns, so its record is awaited for
    // about 5 seconds.
    for (int i = 0; i < 500 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    // The leading 1 is the script's argument count, which shows that the URL was not split.
    EXPECT_EQ(text.str(), "1\n" + url + "\n");
    EXPECT_FALSE(fs::exists("pwned"));
    fs::remove_all(dir);
}

TEST(BrowserLaunch, AFailedLaunchIsOneMessageAndItsOutputIsDiscarded) {
    const fs::path dir = fs::temp_directory_path() / ("browser-fails-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        // What xdg-open does on a machine without a browser.
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\necho 'www-browser: not found' >&2\necho 'no method available' >&2\n"
               << "echo 'to standard output'\nexit 3\n";
    }
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);

    // Shared with the reaping thread, which may outlive a failed wait.
    const auto reported = std::make_shared<std::promise<std::string>>();
    std::future<std::string> message = reported->get_future();
    // Capture starts before the launch, so that a child inheriting our output streams would write
    // into it.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const Status status = openInBrowser("http://127.0.0.1:1/",
                                        [reported](const std::string &why) { reported->set_value(why); });
    ::setenv("PATH", oldPath.c_str(), 1);
    // The failure is awaited before capture ends; otherwise late output from the script could
    // escape the checks below.
    const bool heard = message.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    fs::remove_all(dir);

    ASSERT_TRUE(status) << status.message;
    ASSERT_TRUE(heard) << "no failure reported";
    EXPECT_EQ(message.get(), "xdg-open could not open a browser (exit status 3)");
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, "");
}

TEST(BrowserLaunch, AMissingProgramIsAnError) {
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", "/nonexistent", 1);
    // With nothing to start, the error has to come from the call itself, not from a later
    // callback.
    const Status status = openInBrowser("http://127.0.0.1:1/");
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_FALSE(status);
    EXPECT_NE(status.message.find("xdg-open"), std::string::npos);
}

} // namespace
} // namespace penumbrascope::cli::preview
