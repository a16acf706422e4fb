// preview_command.cpp - parses the preview command's options, loads the
// module and the input, and serves the page until a signal asks to stop.
//
// The stop signals are blocked before any server thread starts (threads
// inherit the mask) and taken with sigwait on this thread, so no signal
// handler ever runs inside the server.
#include "preview_command.hpp"

#include "browser_launch.hpp"
#include "preview_server.hpp"

#include <CLI/CLI.hpp>
#include <penumbrascope/cli/exit_codes.hpp>
#include <penumbrascope/cli/module_path.hpp>
#include <penumbrascope/host.hpp>
#include <penumbrascope/imageio/image_reader.hpp>

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace penumbrascope::cli {

int runPreview(int argc, char **argv) {
    CLI::App app("Serve a page on 127.0.0.1 that previews the effect on INPUT as its controls change.",
                 "preview");
    std::string input;
    int port = 0;
    bool open = false;
    std::string modulePath;
    app.add_option("INPUT", input, "the PNG or TIFF image to preview")->required()->check(CLI::ExistingFile);
    app.add_option("--port", port, "port to listen on (default: a free one)")->check(CLI::Range(0, 65535));
    app.add_flag("--open", open, "open the page in the desktop's browser");
    app.add_option("--module", modulePath, "the effect module to load (default: the installed one)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? kExitDone : kExitUsage; // --help is not an error
    }

    imageio::ReadResult read;
    std::string error;
    if (!imageio::readImageFile(input, {}, read, error)) {
        std::fprintf(stderr, "penumbrascope preview: %s: %s\n", input.c_str(), error.c_str());
        return kExitFailure;
    }
    for (const std::string &note : read.notes)
        std::fprintf(stderr, "penumbrascope preview: %s: %s\n", input.c_str(), note.c_str());

    if (modulePath.empty())
        modulePath = findDefaultModule();
    Status status;
    auto module = Module::load(modulePath, {}, status);
    if (!module) {
        std::fprintf(stderr, "penumbrascope preview: %s\n", status.message.c_str());
        return kExitFailure;
    }
    auto effect = module->createEffect(0, status);
    if (!effect) {
        std::fprintf(stderr, "penumbrascope preview: %s\n", status.message.c_str());
        return kExitFailure;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);

    Image image{read.image.width, read.image.height, std::move(read.image.rgba)};
    preview::PreviewOptions options;
    options.inputPath = input;
    int result = kExitDone;
    {
        preview::PreviewServer server(std::move(effect), std::move(image), options);
        status = server.start(port);
        if (!status) {
            std::fprintf(stderr, "penumbrascope preview: %s\n", status.message.c_str());
            result = kExitFailure;
        } else {
            std::printf("Previewing %s at %s (Ctrl+C stops)\n", input.c_str(), server.address().c_str());
            std::fflush(stdout);
            if (open) {
                if (Status launched = preview::openInBrowser(server.address()); !launched)
                    std::fprintf(stderr, "penumbrascope preview: %s\n", launched.message.c_str());
            }
            int signal = 0;
            sigwait(&stopSignals, &signal);
            server.stop();
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

} // namespace penumbrascope::cli
