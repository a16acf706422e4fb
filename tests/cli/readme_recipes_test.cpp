// readme_recipes_test.cpp - runs every shell block of README.md as a reader
// would after the first command, on inputs the test makes, so that the
// README cannot drift from the tool.
//
// The rules:
// - Each ```sh block runs on its own with `bash -e` in a fresh folder (also
//   its HOME), with the built tool first on PATH as `penumbrascope`.
// - Not run: blocks that call scripts/ (they build and test the project
//   itself), blocks that run `penumbrascope preview` or `penumbrascope
//   submit` (they need a browser or a cluster), and blocks whose line before
//   is `<!-- readme-test: skip REASON -->`.
// - Inputs: every word that names an image file (.png, .tif, .jpg, .webp,
//   ...) is made before the block runs: copied from the source tree when it
//   is there (examples/layer.png), otherwise a small test layer in that
//   format.
//   `<!-- readme-test: inputs NAME... -->` on the line before a block names
//   further files to make the same way.
// - A block passes when it exits 0 and prints no error or warning. A ```text
//   block whose line before is `<!-- readme-test: prints -->` is the
//   standard output of the shell block before it, exactly.
#include "penumbrascope/imageio/image_format.hpp"
#include "penumbrascope/imageio/image_writer.hpp"
#include "tool_runner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include <sys/wait.h>

using namespace tooltest;
namespace fs = std::filesystem;

namespace {

struct Block {
    int line = 0; // of the opening fence
    std::string text;
    std::string marker;                // the readme-test comment before it, if any
    std::optional<std::string> prints; // the marked text block after it
};

std::string markerOf(const std::string &line) {
    const std::string open = "<!-- readme-test: ", close = " -->";
    if (line.size() < open.size() + close.size() || line.rfind(open, 0) != 0 ||
        line.compare(line.size() - close.size(), close.size(), close) != 0) {
        return "";
    }
    return line.substr(open.size(), line.size() - open.size() - close.size());
}

// The block's words, split at blanks and shell punctuation, quotes dropped.
std::vector<std::string> wordsOf(const std::string &text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (std::string_view(" \t\n;&|()<>\\").find(c) != std::string_view::npos) {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        } else if (c != '\'' && c != '"') {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

std::vector<Block> shellBlocks(const std::string &readme) {
    std::vector<Block> blocks;
    std::istringstream in(readme);
    std::string line, previous;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line != "```sh" && line != "```text") {
            if (!line.empty()) {
                previous = line;
            }
            continue;
        }
        const bool shell = line == "```sh";
        Block block{number, "", markerOf(previous), std::nullopt};
        while (std::getline(in, line) && line != "```") {
            ++number;
            block.text += line + "\n";
        }
        ++number;
        if (shell) {
            blocks.push_back(block);
        } else if (block.marker == "prints" && !blocks.empty()) {
            blocks.back().prints = block.text;
        }
        previous = "```";
    }
    return blocks;
}

// Why a block is not run, or empty.
std::string skipReason(const Block &block) {
    if (block.marker.rfind("skip", 0) == 0) {
        return block.marker;
    }
    const std::vector<std::string> words = wordsOf(block.text);
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i].rfind("scripts/", 0) == 0) {
            return "builds or tests the project itself";
        }
        if (words[i] == "penumbrascope" && i + 1 < words.size() &&
            (words[i + 1] == "preview" || words[i + 1] == "submit")) {
            return "needs a browser or a cluster";
        }
    }
    return "";
}

// The image files a block names (and those its marker adds).
std::vector<std::string> imageNames(const Block &block) {
    std::vector<std::string> names;
    for (std::string word : wordsOf(block.text)) {
        word = word.substr(word.rfind('=') + 1); // --option=NAME
        const std::string extension = fs::path(word).extension().string();
        const bool plain = !word.empty() && word[0] != '-' &&
                           word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                  "0123456789_./-") == std::string::npos;
        if (plain && penumbrascope::imageio::formatFromExtension(word)) {
            names.push_back(word);
        }
    }
    if (block.marker.rfind("inputs ", 0) == 0) {
        std::istringstream words(block.marker.substr(7));
        for (std::string w; words >> w;) {
            names.push_back(w);
        }
    }
    return names;
}

void makeInput(const fs::path &folder, const std::string &name) {
    const fs::path target = folder / name;
    fs::create_directories(target.parent_path());
    const fs::path source = fs::path(PENUMBRASCOPE_SOURCE_DIR) / name;
    if (fs::is_regular_file(source)) {
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
        return;
    }
    const auto format = penumbrascope::imageio::formatFromExtension(name);
    ASSERT_TRUE(format) << name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(penumbrascope::imageio::encodeImage(*format, testLayer(160, 120), {}, bytes, notes, error))
        << error;
    std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

} // namespace

TEST(Readme, EveryRecipeRuns) {
    const std::vector<Block> blocks = shellBlocks(readText(PENUMBRASCOPE_SOURCE_DIR "/README.md"));
    ASSERT_GE(blocks.size(), 5u);
    const std::string toolFolder = fs::path(PENUMBRASCOPE_TOOL).parent_path().string();
    int ran = 0;
    for (const Block &block : blocks) {
        SCOPED_TRACE("README.md line " + std::to_string(block.line) + ": " +
                     block.text.substr(0, block.text.find('\n')));
        if (!skipReason(block).empty()) {
            continue;
        }
        TempDir dir;
        for (const std::string &name : imageNames(block)) {
            makeInput(dir.path, name);
        }
        writeText(dir.file("recipe.sh"), block.text);
        const std::string command = "cd '" + dir.path.string() + "' && HOME='" + dir.path.string() +
                                    "' PATH='" + toolFolder + "':\"$PATH\" timeout 120 bash -e recipe.sh" +
                                    " > recipe.out 2> recipe.err < /dev/null";
        const int status = std::system(command.c_str());
        const std::string out = readText(dir.file("recipe.out")), err = readText(dir.file("recipe.err"));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
        EXPECT_EQ(err.find("error:"), std::string::npos) << err;
        EXPECT_EQ(err.find("warning:"), std::string::npos) << err;
        if (block.prints) {
            EXPECT_EQ(out, *block.prints);
        }
        ++ran;
    }
    EXPECT_GE(ran, 5) << "most recipes should run";
}
