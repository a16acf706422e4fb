// shot_keys_fuzz.cpp - fuzz target: the keys a preview page sends, as JSON,
// read against the real module's controls into the keyframe text that the
// command lines and "Render shot" hand the tool.
//
// A refusal must say why, on one line. Accepted keys must come out as text
// the tool reads back to the same tracks: FRAME:VALUE pairs only, each
// starting with a digit (no word of it can pass for an option), without
// control characters; given back in the page's form, they must read into
// the same text again.
#include "shot_keys_json.hpp"

#include <penumbrascope/host.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace penumbrascope;
using namespace penumbrascope::cli;
using namespace penumbrascope::cli::preview;

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "shot_keys_fuzz: %s\n", what);
        std::abort();
    }
}

// Loaded once, for its controls. The module and its effect are one object
// made after the host's own registries (which the load sets up), so both go
// at exit before those registries do.
struct Loaded {
    std::shared_ptr<Module> module;
    std::unique_ptr<Effect> effect;
};

const Effect &effect() {
    static const std::unique_ptr<Loaded> loaded = [] {
        auto made = std::make_unique<Loaded>();
        Status st;
        made->module = Module::load(PENUMBRASCOPE_MODULE, {}, st);
        if (made->module)
            made->effect = made->module->createEffect(0, st);
        if (!made->effect) {
            std::fprintf(stderr, "shot_keys_fuzz: %s\n", st.message.c_str());
            std::abort();
        }
        return made;
    }();
    return *loaded->effect;
}

void wellFormed(const std::string &text) {
    require(!text.empty(), "keys without text");
    bool wordStart = true;
    for (const char c : text) {
        require(std::isprint(static_cast<unsigned char>(c)) != 0, "a control character in keyframe text");
        if (wordStart)
            require(std::isdigit(static_cast<unsigned char>(c)) != 0,
                    "a keyframe that does not start with its frame");
        wordStart = c == ' ';
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const nlohmann::json keys = nlohmann::json::parse(data, data + size, nullptr, false);
    if (keys.is_discarded())
        return 0;
    RequestKeys read;
    const Status status = keysFromRequest(effect(), keys, Interpolation::Linear, read);
    if (!status) {
        require(!status.message.empty(), "a refusal without a message");
        require(status.message.find('\n') == std::string::npos, "a message of more than one line");
        return 0;
    }
    require(read.options.size() == read.keys.animation.tracks().size(), "an option without its track");
    for (const KeyedOption &option : read.options)
        wellFormed(option.text);
    // The page's form of what was read reads into the same text.
    RequestKeys again;
    const Status back =
        keysFromRequest(effect(), keysToJson(effect(), read.keys, 64, 48), Interpolation::Linear, again);
    require(bool(back), "keys given back are refused");
    require(again.options.size() == read.options.size(), "keys given back lose a control");
    for (size_t i = 0; i < read.options.size(); ++i)
        require(again.options[i].text == read.options[i].text, "keys given back read into other text");
    return 0;
}
