// kestro-sfx build as a user runs it: what it refuses (file names and texts that are not UTF-8
// or too long for the stub, a file that could never work), each refusal naming its cause and
// writing nothing; and disk sets: their labels and volumes, joined by Info-ZIP zip, read through
// the disk folders, refused when they cannot be made, replaced when built again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/tool/cli_fixture.h"

using namespace cli_fixture;

namespace {

mode_t umask_bits() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

TEST_F(CliTest, BuilderRefusesANameThatIsNotUtf8) {
    fs::create_directories(dir / "bad");
    spit(dir / "bad/Gr\xfc\xdf" "e.txt", "Latin-1 name\n");
    Ran r = k("build -o b.exe --stub " + quote(stub_path().empty() ? "none" : stub_path()) +
              " bad");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kestro-sfx: bad/Gr\\xfc\\xdfe.txt: file name is not valid UTF-8\n");
    EXPECT_FALSE(fs::exists(dir / "b.exe"));
}

// The stub reads the header texts as UTF-8 and counts their limits in characters; the password
// it tries first is UTF-8 too. Nothing is written when the builder refuses.
TEST_F(CliTest, BuilderTextsAreUtf8AndCountedInCharacters) {
    if (stub_path().empty()) GTEST_SKIP() << "no stub and no MinGW compiler";
    std::string nihon_64, nihon_254, build = "build -o b.exe --stub " + quote(stub_path()) + " ";
    for (int i = 0; i < 64; ++i) nihon_64 += "\xe6\x97\xa5";
    for (int i = 0; i < 254; ++i) nihon_254 += "\xe6\x97\xa5";
    struct Case {
        std::string options;
        std::string error;  // empty: built
    } cases[] = {
        {"--title " + quote("Gr\xfc\xdf"), "--title is not valid UTF-8 text"},
        {"--folder " + quote("C:\\\xe6\x97"), "--folder is not valid UTF-8 text"},
        {"--run-args " + quote("\xc0\xae") + " --run x.exe", "--run-args is not valid UTF-8 text"},
        {"--encrypt " + quote("P\xe4ss"), "--encrypt takes a password in UTF-8"},
        {"--title " + quote(nihon_64 + "\xe6\x97\xa5"),
         "--title is 65 characters long; at most 64 fit"},
        {"--title " + quote(nihon_64) + " --encrypt " + quote("P\xc3\xa4ssw\xc3\xb6rd"), ""},
        {"--title " + quote(nihon_64) + " --encrypt " + quote(nihon_254), ""},
        {"--encrypt " + quote(nihon_254 + "\xe6\x97\xa5"),
         "the password is longer than the 254 characters the stub reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        fs::remove(dir / "b.exe");
        Ran r = k(build + c.options + " src");
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            Ran info = k("info b.exe");
            EXPECT_NE(info.out.find("SFX_UTF8_TEXTS"), std::string::npos) << info.out;
            EXPECT_NE(info.out.find("header text 3 (title): \"" + nihon_64 + "\"\n"),
                      std::string::npos) << info.out;
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err.rfind("kestro-sfx: " + c.error + "\n", 0), 0u) << r.err;
            EXPECT_FALSE(fs::exists(dir / "b.exe"));
        }
    }
}

// Disk sets: the build writes disk folders with labels; the .ZIP volumes renamed as Info-ZIP
// names split archives are joined by zip -s 0 into an archive unzip -t passes (7-Zip for AES
// entries, which this unzip does not read); kestro-sfx follows the volumes through the disk
// folders, encrypted entries of both kinds included.
TEST_F(CliTest, DiskSetsJoinAndExtract) {
    std::string stub = stub_path();
    if (stub.empty()) GTEST_SKIP() << "no MinGW stub";
    struct Case {
        const char* label;
        const char* options;
        bool exe_volumes;
        const char* password;
    } cases[] = {
        {"zip volumes", "", false, ""},
        {"exe volumes", "--span-exe-volumes", true, ""},
        {"zip volumes, encrypted", "--encrypt s3cret --encrypt-method zipcrypto", false,
         "s3cret"},
        {"zip volumes, AES", "--encrypt s3cret", false, "s3cret"},
        {"exe volumes, AES", "--span-exe-volumes --encrypt s3cret", true, "s3cret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir / "set");
        fs::remove_all(dir / "x");
        fs::create_directories(dir / "set");
        // Not a round size: Info-ZIP zip 3.0 joins a set wrongly when one entry's data covers a
        // whole volume of exactly 48 KiB (seen here: 49,152-byte volumes lose the entry's tail,
        // while 49,000, 49,100 and 49,200 bytes with the same files join cleanly). English
        // alone: the disks are small for the program with every language.
        std::string span = std::to_string(fs::file_size(stub) + 2901);
        Ran r = k("build --stub " + quote(stub) + " --languages none --span " + span + " " +
                  c.options +
                  " -o set/SETUP.EXE src");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(dir / "set/SETUP.EXE"));  // the program is on disk 1
        int disks = 0;
        while (fs::exists(dir / "set" / ("disk" + std::to_string(disks + 1)))) ++disks;
        ASSERT_GE(disks, 3);
        const char* ext = c.exe_volumes ? ".EXE" : ".ZIP";
        for (int i = 1; i <= disks; ++i) {
            fs::path disk = dir / "set" / ("disk" + std::to_string(i));
            char label[32];
            std::snprintf(label, sizeof label, "PKBACK# %03d", i);
            EXPECT_EQ(label, slurp(disk / ".windows-label"));
            EXPECT_NE(r.out.find(label), std::string::npos) << r.out;
            ASSERT_TRUE(fs::exists(disk / (std::string("SETUP") + ext)));
            EXPECT_LE(fs::file_size(disk / (std::string("SETUP") + ext)) +
                          (i == 1 && !c.exe_volumes ? fs::file_size(disk / "SETUP.EXE") : 0),
                      std::stoull(span)) << i;
        }
        std::string pw = *c.password ? std::string(" --password ") + c.password : "";
        r = k("extract set/disk1/SETUP.EXE -d x" + pw);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(snapshot(dir / "x" / "src"), snapshot(dir / "src"));
        r = k("test set/disk1/SETUP.EXE" + pw);
        EXPECT_EQ(r.status, 0) << r.err;
        r = k("list set/disk1/SETUP.EXE");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("docs/deep/random.bin"), std::string::npos) << r.out;
        if (c.exe_volumes) continue;

        // The first volume names the set as well as the program does.
        fs::remove_all(dir / "x");
        r = k("extract set/disk1/SETUP.ZIP -d x" + pw);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(snapshot(dir / "x" / "src"), snapshot(dir / "src"));

        std::string join = "mkdir -p join && ";
        for (int i = 1; i <= disks; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, i == disks ? "SET.zip" : "SET.z%02d", i);
            join += "cp set/disk" + std::to_string(i) + "/SETUP.ZIP join/" + name + " && ";
        }
        make("rm -rf join && " + join + "cd join && zip -q -s 0 SET.zip --out joined.zip");
        if (std::string(c.label).find("AES") != std::string::npos) {
            Ran t = sh(std::string("7zz t -tzip -p") + c.password + " join/joined.zip");
            EXPECT_EQ(t.status, 0) << t.out << t.err;
            EXPECT_NE(t.out.find("Everything is Ok"), std::string::npos) << t.out;
            continue;
        }
        std::string unzip_pw = *c.password ? std::string(" -P ") + c.password : "";
        Ran t = sh("unzip -t" + unzip_pw + " join/joined.zip");
        EXPECT_EQ(t.status, 0) << t.out << t.err;
        EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
    }
}

TEST_F(CliTest, DiskSetRefusalsAndMissingDisks) {
    std::string stub = stub_path();
    if (stub.empty()) GTEST_SKIP() << "no MinGW stub";
    fs::create_directories(dir / "set");
    Ran r = k("build --stub " + quote(stub) + " --span 1k -o set/SETUP.EXE src");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("leaves no room on disk 1"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "set/disk1"));
    EXPECT_EQ(k("build --stub " + quote(stub) + " --span 12x -o set/SETUP.EXE src").status, 2);
    EXPECT_EQ(k("build --stub " + quote(stub) + " --span-exe-volumes -o set/SETUP.EXE src").status,
              2);

    std::string span = std::to_string(fs::file_size(stub) + 4096);
    ASSERT_EQ(k("build --stub " + quote(stub) + " --languages none --span " + span +
                " -o set/SETUP.EXE src")
                  .status,
              0);
    fs::rename(dir / "set/disk3", dir / "set/elsewhere");
    r = k("extract set/disk1/SETUP.EXE -d x");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("disk 3 of the set is missing: no folder"), std::string::npos) << r.err;
    r = k("list set/disk1/SETUP.EXE");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the disk after it may be missing"), std::string::npos) << r.err;
    fs::rename(dir / "set/elsewhere", dir / "set/disk3");
    fs::remove(dir / "set/disk2/SETUP.ZIP");
    r = k("test set/disk1/SETUP.EXE");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("disk 2 of the set has no volume"), std::string::npos) << r.err;
}

// A file that could never work is refused at build time, each refusal naming its cause and the
// fix; nothing is written.
TEST_F(CliTest, BuilderRefusesWhatCannotWork) {
    std::string stub = stub_path();
    if (stub.empty()) GTEST_SKIP() << "no MinGW stub";
    fs::create_directories(dir / "dist");
    spit(dir / "dist/setup.exe", "MZ");
    spit(dir / "dist/setup.msi", "msi");
    spit(dir / "dist/readme.txt", "read me");
    make("cd dist && zip -q -P pw ../locked.zip readme.txt setup.exe");
    const std::string did_you_mean =
        "kestro-sfx: --run setup.exe: the archive has no such file (a relative command is "
        "opened from the target folder); did you mean dist\\setup.exe?\n";
    struct Case {
        std::string options;
        std::string input;
        int status;
        std::string message;  // the start of stderr; empty for a build that works
    } cases[] = {
        {"--run setup.exe", "dist", 1, did_you_mean},
        {"--installer --run setup.exe", "dist", 1, did_you_mean},
        {"--run tools\\other.exe", "dist", 1,
         "kestro-sfx: --run tools\\other.exe: the archive has no such file (a relative command "
         "is opened from the target folder); give its path inside the archive, or an absolute "
         "path\n"},
        {"--run readme.txt", "locked.zip --password", 0, ""},
        {"--run dist\\setup.exe", "dist", 0, ""},
        {"--run .\\DIST/Setup.EXE", "dist", 0, ""},  // as Windows compares names
        {"--run C:\\Windows\\notepad.exe", "dist", 0, ""},
        {"", "locked.zip", 1,
         "kestro-sfx: locked.zip: entry readme.txt: it is encrypted; give --password, so that "
         "the self-extractor asks for the password (without it the user gets \"No password "
         "specified\")\n"},
        {"--folder C:\\Setup --installer --run dist\\setup.exe", "dist", 2,
         "kestro-sfx: --folder is never used with --installer, which extracts into a new "
         "temporary folder; leave --folder out\n"},
        {"--install-verb --installer --run dist\\setup.exe", "dist", 2,
         "kestro-sfx: --install-verb does nothing with --installer and the program "
         "'dist\\setup.exe', which installer mode starts itself; leave --install-verb out\n"},
        {"--install-verb --installer --run dist\\setup.msi", "dist", 0, ""},
        {"--silent-args /quiet", "dist", 2,
         "kestro-sfx: --silent-args needs --run (the program they are passed to)\n"},
        {"--run dist\\readme.txt --silent-args /quiet", "dist", 2,
         "kestro-sfx: --silent-args needs a program to wait for (.exe, .com, .bat, .cmd or "
         ".msi), not the document 'dist\\readme.txt'\n"},
        {"--run dist\\setup.exe --silent-args '/quiet /norestart'", "dist", 0, ""},
        {"--version-info FileVersion=beta", "dist", 2,
         "kestro-sfx: --version-info FileVersion must begin with a version number (1.2.3.4, "
         "each part at most 65535), not 'beta'\n"},
        {"--version-info ProductVersion=70000.1", "dist", 2,
         "kestro-sfx: --version-info ProductVersion must begin with a version number (1.2.3.4, "
         "each part at most 65535), not '70000.1'\n"},
        {"--version-info 'FileVersion=2.1 beta'", "dist", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + " " + c.input);
        std::string options;  // a backslash goes through the shell as itself
        for (char ch : c.options) options += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
        Ran r = k("build -o out.exe --stub " + quote(stub) + " " + options + " " + c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_TRUE(fs::exists(dir / "out.exe"));
            fs::remove(dir / "out.exe");
        } else {
            EXPECT_EQ(r.err.substr(0, c.message.size()), c.message);
            EXPECT_FALSE(fs::exists(dir / "out.exe"));
        }
    }
}

// A set built again into the same place takes the place of the old one: no disk of a longer old
// set stays to be copied; folders that are not disks of a set stay. Volumes are data, not
// programs: only the program may be executed.
TEST_F(CliTest, RebuiltDiskSetReplacesTheOldOne) {
    std::string stub = stub_path();
    if (stub.empty()) GTEST_SKIP() << "no MinGW stub";
    // Builds the set and returns how many disks the build says it has.
    auto build_set = [&](const std::string& options) {
        Ran r = k("build --stub " + quote(stub) + " --languages none -o set/SETUP.EXE " + options +
                  " src");
        EXPECT_EQ(r.status, 0) << r.err;
        return std::atoi(r.out.substr(r.out.find("a set of ") + 9).c_str());
    };
    fs::create_directories(dir / "set/disk9");  // no label: not a disk of a set
    spit(dir / "set/disk9/keep.txt", "mine");
    fs::create_directories(dir / "set/disk8");  // another disk's label
    spit(dir / "set/disk8/.windows-label", "PKBACK# 002");
    for (const char* mode : {"", "--span-exe-volumes "}) {
        SCOPED_TRACE(mode);
        int many = build_set(std::string(mode) + "--span " + std::to_string(fs::file_size(stub) + 4096));
        int few = build_set(mode + std::string("--span 160k"));
        ASSERT_GT(many, few);
        ASSERT_LT(many, 8);
        for (int disk = 1; disk <= many; ++disk)
            EXPECT_EQ(fs::exists(dir / "set" / ("disk" + std::to_string(disk))), disk <= few)
                << disk;
        EXPECT_EQ(slurp(dir / "set/disk9/keep.txt"), "mine");
        EXPECT_TRUE(fs::exists(dir / "set/disk8/.windows-label"));
        EXPECT_EQ(k("test set/disk1/SETUP.EXE").status, 0);
        for (int disk = 1; disk <= few; ++disk) {
            fs::path folder = dir / "set" / ("disk" + std::to_string(disk));
            for (const auto& file : fs::directory_iterator(folder)) {
                struct stat st;
                ASSERT_EQ(stat(file.path().c_str(), &st), 0);
                bool program = disk == 1 && file.path().filename() == "SETUP.EXE";
                EXPECT_EQ((st.st_mode & 0111) != 0, program && (umask_bits() & 0100) == 0)
                    << file.path();
            }
        }
    }
}

}  // namespace
