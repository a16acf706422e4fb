// tool_faults_test.cpp - the tool under host faults, in process.
//
// The tool's command runs with each call of each host operation failing in
// turn (module loading, parameter setup, the control update and the render
// all included). Whatever fails, the tool ends with one error line and
// leaves no output file, or succeeds with the complete file when the failed
// call's code is one the module ignores.
#include "support/layers.hpp"
#include "tool.hpp"

#include "penumbrascope/imageio/image_reader.hpp"
#include "penumbrascope/imageio/image_writer.hpp"
#include "penumbrascope/testing/fault_injection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace penumbrascope;
using testhooks::FaultInjection;
using testhooks::HostOperation;

struct ToolRun {
    int exitCode = -1;
    std::string err;
};

ToolRun runTool(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::ostringstream err, out;
    std::streambuf *oldErr = std::cerr.rdbuf(err.rdbuf());
    std::streambuf *oldOut = std::cout.rdbuf(out.rdbuf());
    ToolRun run;
    run.exitCode = cli::runTool(int(args.size()), argv.data());
    std::cerr.rdbuf(oldErr);
    std::cout.rdbuf(oldOut);
    run.err = err.str();
    return run;
}

// The file shows the same image: equal size, equal alpha, equal colour
// wherever alpha is not 0.
bool sameVisibleFile(const std::string &path, const imageio::ReadResult &expected) {
    imageio::ReadResult got;
    std::string error;
    if (!imageio::readImageFile(path, {}, got, error))
        return false;
    const auto &a = got.image, &b = expected.image;
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size())
        return false;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        if (a.rgba[i + 3] != b.rgba[i + 3] ||
            (a.rgba[i + 3] != 0 && !std::equal(&a.rgba[i], &a.rgba[i + 3], &b.rgba[i])))
            return false;
    return true;
}

class ToolFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("penumbrascope-tool-faults-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        input_ = (dir_ / "layer.png").string();
        output_ = (dir_ / "out.png").string();
        Image layer = reliability::testLayerImage(30, 20);
        imageio::Image image{layer.width, layer.height, layer.rgba};
        std::vector<uint8_t> bytes;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(imageio::encodeImage(imageio::Format::Png, image, {}, bytes, notes, error)) << error;
        std::ofstream(input_, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> args() const {
        return {"penumbrascope",
                "--module",
                PENUMBRASCOPE_MODULE,
                "--softness",
                "10",
                "--render",
                "glass-edge",
                "--resize-layer",
                "--projection-distance",
                "30",
                "--light-source",
                "40,-10",
                "--quiet",
                input_,
                output_};
    }
    // Files in the folder other than the input.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_))
            if (entry.path() != input_)
                names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path dir_;
    std::string input_, output_;
};

TEST_F(ToolFaults, EveryFailureEndsWithOneErrorLineAndNoOutput) {
    const ToolRun clean = runTool(args());
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    imageio::ReadResult expected;
    std::string error;
    ASSERT_TRUE(imageio::readImageFile(output_, {}, expected, error)) << error;
    fs::remove(output_);

    int points = 0;
    for (int o = int(HostOperation::AddParam); o <= int(HostOperation::RefreshParamControl); ++o) {
        const auto op = HostOperation(o);
        // A failed DisposeWorld leaves the world with the host, which does not
        // take back worlds that a command leaves behind; the render sweep
        // covers it with a driver that does.
        if (op == HostOperation::DisposeWorld)
            continue;
        int64_t calls = 0;
        {
            FaultInjection count(op, std::numeric_limits<int64_t>::max(), 1);
            ASSERT_EQ(runTool(args()).exitCode, 0);
            calls = count.calls();
            fs::remove(output_);
        }
        std::vector<int64_t> nths;
        for (int64_t n = 1; n <= calls; ++n)
            if (op != HostOperation::SampleSubpixel || n == 1 || n == calls / 2 || n == calls)
                nths.push_back(n);
        for (int64_t n : nths) {
            const int32_t code = 7400 + o;
            const std::string where = "operation " + std::to_string(o) + " call " + std::to_string(n);
            ToolRun run;
            {
                FaultInjection fault(op, n, code);
                run = runTool(args());
                EXPECT_TRUE(fault.fired()) << where;
            }
            ++points;
            if (run.exitCode == 0) {
                EXPECT_TRUE(sameVisibleFile(output_, expected)) << where;
                fs::remove(output_);
            } else {
                // A name that LookupString did not give leaves a control
                // without a name, which the command line cannot reach: then
                // the error is the usage error for its option.
                // A release that failed leaves the suite held, which the host
                // reports as the update's fault (as a usage error when the
                // update came from setting --render).
                const bool unnamed = (op == HostOperation::LookupString && run.exitCode == 2 &&
                                      run.err.find("unknown option") != std::string::npos) ||
                                     (op == HostOperation::ReleaseSuite &&
                                      run.err.find("acquired 1 suites but released 0") != std::string::npos);
                if (!unnamed) {
                    EXPECT_EQ(run.exitCode, 1) << where << ": " << run.err;
                }
                EXPECT_FALSE(fs::exists(output_)) << where;
                EXPECT_TRUE(leftovers().empty()) << where << ": " << leftovers().front();
                ASSERT_FALSE(run.err.empty()) << where;
                EXPECT_EQ(run.err.rfind("penumbrascope: ", 0), 0u) << where << ": " << run.err;
                EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << where << ": not one line: " << run.err;
                // The line names the code, or the host's own reason for a
                // check that the failure made fail (a popup without choices).
                const bool hostReason = run.err.find("failed (code 517) [") != std::string::npos;
                const bool named = unnamed || hostReason ||
                                   run.err.find("(code " + std::to_string(code) + ")") != std::string::npos ||
                                   run.err.find("could not be initialized") != std::string::npos;
                EXPECT_TRUE(named) << where << ": " << run.err;
            }
            // Codes that the module ignores do not stop the tool; the
            // others that reach the render stop it.
            const bool ignored = (op == HostOperation::FillWorld && n == 1) ||
                                 op == HostOperation::CloseStringTable || op == HostOperation::AcquireSuite ||
                                 op == HostOperation::RefreshParamControl;
            const bool fatal = op == HostOperation::OpenStringTable || op == HostOperation::NewHandle ||
                               op == HostOperation::AddParam || op == HostOperation::CopyText ||
                               op == HostOperation::NewWorld || op == HostOperation::CopyWorld ||
                               op == HostOperation::GetCallbackAddress || op == HostOperation::BlurPass ||
                               op == HostOperation::IteratePixels || op == HostOperation::SampleSubpixel ||
                               op == HostOperation::TransferRect || (op == HostOperation::FillWorld && n > 1);
            if (ignored) {
                EXPECT_EQ(run.exitCode, 0) << where << ": " << run.err;
            }
            if (fatal) {
                EXPECT_EQ(run.exitCode, 1) << where;
            }
        }
    }
    std::printf("tool fault points swept: %d\n", points);
    EXPECT_GT(points, 40);
}

} // namespace
