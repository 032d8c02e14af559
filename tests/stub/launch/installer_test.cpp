// Installer mode's folder: names that never reuse an existing folder, and the removal walk that
// deletes links without following them.
#include <sys/stat.h>
#include <unistd.h>

#include "engine_fixture.h"
#include "launch/installer.h"

using namespace engine_fixture;
namespace fs = std::filesystem;

namespace {

class Installer : public EngineTest {
protected:
    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // The folder as the host sees it (the stub's separator is a backslash).
    static fs::path host(const char* folder) {
        std::string p = folder;
        for (char& ch : p)
            if (ch == '\\') ch = '/';
        return p;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

}  // namespace

// How the command is started: batch files through the command interpreter, packages through
// the Windows Installer, everything else as a program; by the ending, in any case.
TEST(InstallerCommand, KindFollowsTheEnding) {
    struct Case {
        const char* command;
        CommandKind kind;
    } cases[] = {
        {"setup.exe", COMMAND_PROGRAM},     {"bin\\setup.bat", COMMAND_BATCH},
        {"SETUP.CMD", COMMAND_BATCH},       {"C:\\x\\Product.Msi", COMMAND_PACKAGE},
        {"install.com", COMMAND_PROGRAM},   {"tool.bat.exe", COMMAND_PROGRAM},
        {"setup.msix", COMMAND_PROGRAM},    {".bat", COMMAND_BATCH},
        {"bat", COMMAND_PROGRAM},           {"", COMMAND_PROGRAM},
        {"setup.ba", COMMAND_PROGRAM},
    };
    for (const Case& c : cases) EXPECT_EQ(c.kind, command_kind(c.command)) << c.command;
}

TEST_F(Installer, FolderNameIsNewUnderTheParent) {
    const fs::path parent = dir / "tmp";
    fs::create_directories(parent);
    struct Case {
        std::string parent;
        DWORD seed;
        std::string expected;  // the folder made; empty: none
    } cases[] = {
        {parent.string(), 0x1234ABCD, (parent / "ksx1234ABCD").string()},
        {parent.string() + "/", 0x5, (parent / "ksx00000005").string()},  // no doubled separator
        {(dir / "missing").string(), 0x7, ""},                           // parent not there
        {"", 0x7, ""},
        {std::string(250, 'p'), 0x7, ""},                                // the name does not fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parent);
        char folder[PATH_TEXT];
        bool made = make_install_folder(folder, c.parent.c_str(), c.seed);
        EXPECT_EQ(made, !c.expected.empty());
        if (!made) {
            EXPECT_STREQ(folder, "");
            continue;
        }
        fs::path got = host(folder);
        EXPECT_EQ(got.string(), c.expected);
        EXPECT_TRUE(fs::is_directory(got));
        EXPECT_TRUE(fs::is_empty(got));
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(Installer, ATakenNameIsNeverReused) {
    const fs::path parent = dir / "tmp";
    // The seed's first name is held by someone else's folder, the second by a file.
    write(parent / "ksx0000002A" / "theirs.txt", "theirs");
    char first[PATH_TEXT];
    ASSERT_TRUE(make_install_folder(first, parent.c_str(), 0x2A));
    std::string second_name = host(first).filename().string();
    EXPECT_EQ(host(first).parent_path(), parent);
    EXPECT_NE(second_name, "ksx0000002A");
    fs::remove(host(first));
    write(parent / second_name, "a file");

    char folder[PATH_TEXT];
    ASSERT_TRUE(make_install_folder(folder, parent.c_str(), 0x2A));
    std::string name = host(folder).filename().string();
    EXPECT_NE(name, "ksx0000002A");
    EXPECT_NE(name, second_name);
    EXPECT_TRUE(fs::is_directory(host(folder)));
    EXPECT_EQ(read(parent / "ksx0000002A" / "theirs.txt"), "theirs");
    EXPECT_EQ(read(parent / second_name), "a file");

    // Two runs with the same seed get two folders.
    char again[PATH_TEXT];
    ASSERT_TRUE(make_install_folder(again, parent.c_str(), 0x2A));
    EXPECT_STRNE(again, folder);
}

TEST_F(Installer, RemovalDeletesLinksWithoutFollowingThem) {
    const fs::path outside = dir / "outside", folder = dir / "tmp" / "ksx00000001";
    write(outside / "keep.txt", "keep");
    write(outside / "tree" / "inner.txt", "inner");
    write(folder / "setup.exe", "MZ");
    write(folder / "data" / "deep" / "b.bin", std::string(3000, 'b'));
    write(folder / "readonly.txt", "ro");
    ::chmod((folder / "readonly.txt").c_str(), 0444);
    fs::create_directories(folder / "empty");
    fs::create_directory_symlink(outside / "tree", folder / "link to folder");
    fs::create_directory_symlink(outside, folder / "data" / "link to parent");
    fs::create_symlink(outside / "keep.txt", folder / "link to file");
    fs::create_symlink(dir / "nowhere", folder / "dangling");

    RemovalCount count = remove_install_folder(folder.c_str());

    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    // setup.exe, data, deep, b.bin, readonly.txt, empty, 4 links, the folder itself.
    EXPECT_EQ(count.removed, 11u);
    EXPECT_EQ(count.left, 0u);
    EXPECT_EQ(read(outside / "keep.txt"), "keep");
    EXPECT_EQ(read(outside / "tree" / "inner.txt"), "inner");
}

TEST_F(Installer, WhatCannotBeRemovedStaysAndTheRestGoes) {
    const fs::path folder = dir / "tmp" / "ksx00000002";
    write(folder / "a.txt", "a");
    write(folder / "b" / "c.txt", "c");
    // Deeper than the walk's paths reach: that branch stays, with the folders above it.
    fs::path deep = folder / "deep";
    while (deep.string().size() < WALK_PATH_SIZE + 40) deep /= std::string(60, 'd');
    write(deep / "far.txt", "far");

    RemovalCount count = remove_install_folder(folder.c_str());

    EXPECT_GT(count.removed, 0u);
    EXPECT_GT(count.left, 0u);
    EXPECT_FALSE(fs::exists(folder / "a.txt"));
    EXPECT_FALSE(fs::exists(folder / "b"));
    EXPECT_EQ(read(deep / "far.txt"), "far");

    // A folder that is not there: nothing removed, and that is reported.
    RemovalCount none = remove_install_folder((dir / "never made").c_str());
    EXPECT_EQ(none.removed, 0u);
    EXPECT_EQ(none.left, 1u);
}
