/*
 * Checks where a plug-in is looked for and in which order, using small folder trees in a temporary
 * directory. bundle() and dir() create what a test needs and return its path. The first test then
 * changes one PluginSearch step by step, so that each place in turn becomes the one that answers.
 */
#include "plugin_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velmora::cli {
namespace {
namespace fs = std::filesystem;

class PluginSearchTree : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/velmora-search-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root_ = name;
    }
    void TearDown() override { fs::remove_all(root_); }

    // Creates a bundle with an empty file as its binary, which is enough because the search only
    // looks for paths. Returns the bundle folder, not the binary inside it.
    std::string bundle(const std::string& where) {
        const fs::path b = root_ / where / "Velmora.ofx.bundle";
        fs::create_directories(b / "Contents" / architectureFolder());
        std::ofstream(b / "Contents" / architectureFolder() / "Velmora.ofx") << "";
        return b.string();
    }
    std::string dir(const std::string& where) {
        fs::create_directories(root_ / where);
        return (root_ / where).string();
    }

    fs::path root_;
};

TEST_F(PluginSearchTree, SearchesPathThenStandardFolderThenBuiltBundleSkippingAtNames) {
    const std::string hidden = bundle("first/@old");
    const std::string wanted = bundle("second/vendor/deep");
    const std::string standard = bundle("standard");
    const std::string built = bundle("build");

    PluginSearch search;
    // An empty folder, an empty entry between two colons and a folder holding only @old must all
    // be passed over before second is searched, where the bundle lies two levels down.
    search.searchPath = dir("empty") + "::" + dir("first") + ":" + dir("second");
    search.standardDirs = {dir("standard")};
    search.builtBundle = built;
    EXPECT_EQ(findPlugin(search), wanted);

    search.searchPath = dir("first");
    EXPECT_EQ(findPlugin(search), standard);
    // A standard folder that does not exist is no error; the search moves on to the built bundle.
    search.standardDirs = {root_.string() + "/nowhere"};
    EXPECT_EQ(findPlugin(search), built);

    search.explicitPath = hidden; // an explicit path is taken whatever its name
    EXPECT_EQ(findPlugin(search), hidden);
    // An explicit path may also name the binary itself and is then returned unchanged.
    search.explicitPath = hidden + "/Contents/" + architectureFolder() + "/Velmora.ofx";
    EXPECT_EQ(findPlugin(search), search.explicitPath);
}

TEST_F(PluginSearchTree, ExplainsWhereItLookedWhenNothingIsThere) {
    PluginSearch search;
    search.searchPath = dir("a");
    search.standardDirs = {dir("b")};
    // This path is never created and both folders are empty, so the message has to name all three
    // places.
    search.builtBundle = root_.string() + "/build/Velmora.ofx.bundle";
    try {
        findPlugin(search);
        ADD_FAILURE() << "found a plug-in in an empty tree";
    } catch (const PluginNotFound& e) {
        const std::string message = e.what();
        // Calling dir() again is harmless, since create_directories accepts a folder that already
        // exists.
        EXPECT_NE(message.find(dir("a")), std::string::npos) << message;
        EXPECT_NE(message.find(dir("b")), std::string::npos) << message;
        EXPECT_NE(message.find(search.builtBundle), std::string::npos) << message;
    }

    search.explicitPath = dir("a"); // a folder that is no bundle
    EXPECT_THROW(findPlugin(search), PluginNotFound);
    search.explicitPath = root_.string() + "/missing.ofx";
    EXPECT_THROW(findPlugin(search), PluginNotFound);
}

} // namespace
} // namespace velmora::cli
