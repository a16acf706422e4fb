// preview_command.cpp - reads the preview command's line, loads the module
// and the input, applies the effect options the page starts from, and
// serves the page until a signal asks to stop.
//
// Failures are one line, "penumbrascope: error: ...", as the tool's are:
// exit 2 for a usage error, 1 for an input, module or server failure. What a
// line echoes (a file name, a value) is shown escaped, so it stays one line.
//
// The stop signals are blocked before any server thread starts (threads
// inherit the mask) and taken with sigwait on this thread, so no signal
// handler ever runs inside the server.
#include "preview_command.hpp"

#include "browser_launch.hpp"
#include "preview_arguments.hpp"
#include "preview_open.hpp"
#include "preview_server.hpp"

#include <penumbrascope/frontend/effect_options.hpp>
#include <penumbrascope/frontend/exit_codes.hpp>
#include <penumbrascope/frontend/frame_list.hpp>
#include <penumbrascope/frontend/frame_pattern.hpp>
#include <penumbrascope/frontend/frame_render.hpp>
#include <penumbrascope/frontend/keyframes.hpp>
#include <penumbrascope/frontend/loaded_effect.hpp>
#include <penumbrascope/frontend/messages.hpp>
#include <penumbrascope/frontend/module_path.hpp>
#include <penumbrascope/frontend/option_names.hpp>
#include <penumbrascope/frontend/terminal_text.hpp>
#include <penumbrascope/host.hpp>
#include <penumbrascope/imageio/image_reader.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <pthread.h>

namespace penumbrascope::cli {
namespace {

// SIGINT, SIGTERM and SIGHUP: the signals that stop the preview.
sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

// Serves until one of the stop signals comes.
int serve(preview::PreviewServer &server, const preview::PreviewArguments &arguments) {
    if (Status status = server.start(arguments.port); !status)
        return fail(kExitFailure, status.message);
    std::printf("Previewing %s at %s (Ctrl+C stops)\n", printableText(arguments.input).c_str(),
                server.address().c_str());
    std::fflush(stdout);
    if (arguments.open) {
        const std::string address = server.address();
        const auto cannotOpen = [address](const std::string &why) {
            warn(why + "; open " + address + " in a browser");
        };
        if (Status launched = preview::openInBrowser(address, cannotOpen); !launched)
            cannotOpen(launched.message);
    }
    const sigset_t signals = stopSignals();
    int signal = 0;
    sigwait(&signals, &signal);
    server.stop();
    return kExitDone;
}

// The tool beside this executable, which renders whole shots.
std::string toolBesideThis() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : (exe.parent_path() / "penumbrascope").string();
}

} // namespace

int runPreview(int argc, char **argv) {
    ModuleChoice choice;
    choice.path = preview::moduleArgument(argc, argv);
    if (choice.path.empty())
        choice.path = findDefaultModule();
    LoadedEffect loaded;
    std::string error;
    bool translationFailed = false; // no strings file: cannot happen
    if (!loaded.load(choice, error, translationFailed)) {
        preview::PreviewArguments arguments;
        std::string usage, ignored;
        if (preview::parsePreviewArguments(argc, argv, {}, arguments, usage, ignored) && arguments.help) {
            // Help does not need the module; only its options are missing.
            std::fputs(usage.c_str(), stdout);
            std::fflush(stdout);
            note("the effect's options are missing", error);
            return kExitDone;
        }
        return fail(kExitFailure, error);
    }
    preview::PreviewArguments arguments;
    std::string usage;
    if (!preview::parsePreviewArguments(argc, argv, loaded.optionControls(), arguments, usage, error))
        return fail(kExitUsage, error);
    if (arguments.help) {
        std::fputs(usage.c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitDone : kExitFailure;
    }
    preview::OpenedPreview opened;
    int code = kExitDone;
    if (!preview::openPreview(arguments, loaded, opened, code, error))
        return fail(code, error);
    for (const std::string &text : opened.notes)
        note(opened.layerPath, text);
    for (const std::string &warning : opened.warnings)
        warn(warning);
    opened.options.toolPath = toolBesideThis();

    // Blocked before the server's threads start, so that they inherit it.
    const sigset_t signals = stopSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    int result = kExitDone;
    {
        preview::PreviewServer server(std::move(opened.defaults), std::move(opened.layer),
                                      std::move(opened.options), std::move(opened.start));
        result = serve(server, arguments);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

} // namespace penumbrascope::cli
