// module_loading_test.cpp - loading, registration and global lifetime.
#include "fake_module_access.hpp"
#include "penumbrascope/host.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using penumbrascope::Module;
using penumbrascope::ModuleOptions;
using penumbrascope::Status;

std::string writeTemp(const std::string &name, const std::string &content) {
    auto path =
        std::filesystem::temp_directory_path() / ("penumbrascope_" + std::to_string(getpid()) + "_" + name);
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

struct BadModule {
    const char *what;
    std::string path;
    std::vector<std::string> messageParts;
};

TEST(ModuleLoading, BadModulesGiveClearErrors) {
    const std::vector<BadModule> cases = {
        {"not a module",
         writeTemp("text.so", "this is not a shared object\n"),
         {"cannot load the module", "text.so: ", "too short"}},
        {"missing file", "/nonexistent/dir/none.so", {"cannot load the module", "No such file"}},
        {"no registration entry",
         FAKE_MODULE_NO_ENTRY,
         {"is not an effect module", "PluginDataEntryFunction", "undefined symbol"}},
        {"registers nothing", FAKE_MODULE_REGISTERS_NOTHING, {"registers no effects"}},
        {"entry point missing",
         FAKE_MODULE_MISSING_ENTRY,
         {"\"NoSuchMain\"", "does not export", "undefined symbol"}},
        {"table without sentinel",
         FAKE_MODULE_NO_SENTINEL,
         {"global setup of Fake Match failed", "Fake could not start.",
          "no sentinel within its extent of 6"}},
    };
    for (const BadModule &c : cases) {
        Status st;
        auto module = Module::load(c.path, {}, st);
        EXPECT_EQ(module, nullptr) << c.what;
        EXPECT_FALSE(st.ok()) << c.what;
        for (const std::string &part : c.messageParts)
            EXPECT_NE(st.message.find(part), std::string::npos)
                << c.what << ": \"" << part << "\" not in " << st.message;
        // The file is named at most once, not by us and again by the loader.
        const size_t named = st.message.find(c.path);
        if (named != std::string::npos) {
            EXPECT_EQ(st.message.find(c.path, named + 1), std::string::npos) << c.what << ": " << st.message;
        }
    }
}

TEST(ModuleLoading, UnterminatedParameterNameFailsEffectCreation) {
    Status st;
    auto module = Module::load(FAKE_MODULE_UNTERMINATED_NAME, {}, st);
    ASSERT_NE(module, nullptr) << st.message;
    auto effect = module->createEffect(0, st);
    EXPECT_EQ(effect, nullptr);
    EXPECT_NE(st.message.find("parameter setup failed"), std::string::npos) << st.message;
    EXPECT_NE(st.message.find("name is not terminated within 32 bytes"), std::string::npos) << st.message;
}

TEST(ModuleLoading, RegistersAndRunsGlobalSetupAndTeardownOnce) {
    FakeModuleAccess fake(FAKE_MODULE_GOOD);
    Status st;
    auto module = Module::load(FAKE_MODULE_GOOD, {}, st);
    ASSERT_NE(module, nullptr) << st.message;
    ASSERT_EQ(module->effects().size(), 1u);
    const auto &info = module->effects()[0];
    EXPECT_EQ(info.displayName, "Fake");
    EXPECT_EQ(info.matchName, "Fake Match");
    EXPECT_EQ(info.category, "Tests");
    EXPECT_EQ(info.entryPointName, "FakeMain");
    EXPECT_EQ(fake.counter("FakeSetupCount"), 1);

    std::string about;
    ASSERT_TRUE(module->about(about).ok());
    EXPECT_EQ(about, "Fake effect v7\nSecond line");

    // An effect keeps the module loaded: teardown waits for the last one.
    auto effect = module->createEffect(0, st);
    ASSERT_NE(effect, nullptr) << st.message;
    auto second = module->createEffect(0, st);
    ASSERT_NE(second, nullptr) << st.message;
    EXPECT_EQ(module->createEffect(1, st), nullptr);
    module.reset();
    effect.reset();
    EXPECT_EQ(fake.counter("FakeTeardownCount"), 0);
    second.reset();
    EXPECT_EQ(fake.counter("FakeSetupCount"), 1);
    EXPECT_EQ(fake.counter("FakeTeardownCount"), 1);
}

TEST(ModuleLoading, TranslationsReplaceDisplayTexts) {
    ModuleOptions options;
    options.stringsFile =
        writeTemp("good.txt", "# German\n$$$/Fake/1=St\xC3\xA4rke\r\n\n$$$/Fake/Name=Falsch\n"
                              "$$$/Fake/0=Falscher Effekt %ld\n");
    Status st;
    auto module = Module::load(FAKE_MODULE_GOOD, options, st);
    ASSERT_NE(module, nullptr) << st.message;
    EXPECT_EQ(module->effects()[0].displayName, "Falsch");
    std::string about;
    ASSERT_TRUE(module->about(about).ok());
    EXPECT_EQ(about, "Falscher Effekt 7");
    auto effect = module->createEffect(0, st);
    ASSERT_NE(effect, nullptr) << st.message;
    EXPECT_EQ(effect->controls()[0].name, "St\xC3\xA4rke");
}

TEST(ModuleLoading, BadTranslationFilesNameTheLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"$$$/Fake/1=Kraft\nno equals sign here\n", "line 2: expected key=text"},
        {"$$$/Fake/1=Kraft\n\n$$$/Fake/1=Macht\n", "line 3: key $$$/Fake/1 was already given on line 1"},
        {"$$$/Fake/2=Modus \xC3\n", "line 1: is not valid UTF-8"},
        // Checked when the module's table is opened: a translation may not
        // change the conversions of the text it replaces, nor outgrow a name.
        {"\n$$$/Fake/0=About %s\n", "line 2: the translation of $$$/Fake/0 must keep the conversions"},
        {"$$$/Fake/4=" + std::string(32, 'S') + "\n",
         "line 1: the translation of $$$/Fake/4 is longer than 31"},
    };
    for (const auto &[content, expected] : cases) {
        ModuleOptions options;
        options.stringsFile = writeTemp("bad.txt", content);
        Status st;
        auto module = Module::load(FAKE_MODULE_GOOD, options, st);
        EXPECT_EQ(module, nullptr) << content;
        // The file and line lead, then the cause.
        EXPECT_EQ(st.message.rfind(options.stringsFile + " " + expected, 0), 0u)
            << "expected \"" << expected << "\" to start " << st.message;
    }
    const std::string folder = std::filesystem::temp_directory_path().string();
    const std::pair<std::string, std::string> unreadable[] = {
        {"/nonexistent/strings.txt",
         "/nonexistent/strings.txt: cannot read the translation file: No such file"},
        {folder, folder + ": is a folder, not a translation file"},
    };
    for (const auto &[path, expected] : unreadable) {
        Status st;
        ModuleOptions options;
        options.stringsFile = path;
        EXPECT_EQ(Module::load(FAKE_MODULE_GOOD, options, st), nullptr);
        EXPECT_EQ(st.message.rfind(expected, 0), 0u) << st.message;
    }
}

} // namespace
