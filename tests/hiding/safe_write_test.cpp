// Every file Mirel writes is written whole or not at all: on a full or read-only file system the
// file that was there stays as it was and no temporary file is left behind; a link at the output
// is replaced itself, never the file it points to.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <set>

#include "hiding/methods.h"
#include "hiding_fixtures.h"
#include "image/safe_write.h"
#include "test_support.h"

namespace {

using hidingtest::ScriptedHost;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// A small tmpfs mounted for one test, unmounted after it.
class SmallFileSystem {
public:
    SmallFileSystem(const fs::path& where, const char* size) : where_(where) {
        fs::create_directory(where_);
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount(where_.c_str());
    }
    bool mounted() const { return mounted_; }
    bool MakeReadOnly() {
        return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(where_)) names.insert(entry.path().filename().string());
        return names;
    }

private:
    fs::path where_;
    bool mounted_ = false;
};

const std::vector<std::uint8_t> kOld = {'o', 'l', 'd'};

class SafeWrites : public testing::Test {
protected:
    void SetUp() override {
        hidingtest::WriteBmp(dir / "carrier.bmp", hidingtest::MakePicture(200, 200));
        WriteFile(dir / "secret.bin", hidingtest::Bytes(5000, 9));
    }
    TempDir dir;
};

TEST_F(SafeWrites, AFullFileSystemLeavesTheOldOutputAndNoTemporary) {
    SmallFileSystem small(dir.path() / "small", "64k");  // the 120 KB output cannot fit
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    const std::string output = (dir.path() / "small/out.bmp").string();
    WriteFile(output, kOld);
    ScriptedHost host;
    EXPECT_EQ(hidingtest::Encode666(host, dir / "carrier.bmp", dir / "secret.bin", output), kPicWriteFailed);
    EXPECT_EQ(ReadFile(output), kOld);
    EXPECT_EQ(small.Names(), std::set<std::string>{"out.bmp"});

    // An extracted file too big for what is left (one 4 KiB page), likewise.
    WriteFile((dir.path() / "small/filler").string(), std::vector<std::uint8_t>(52 * 1024, 1));
    ASSERT_EQ(hidingtest::Encode666(host, dir / "carrier.bmp", dir / "secret.bin", dir / "encoded.bmp"), 0);
    const std::string extracted = (dir.path() / "small/secret.bin").string();
    WriteFile(extracted, kOld);
    ScriptedHost decoding((dir.path() / "small").string());
    decoding.answers = {"yes"};
    EXPECT_EQ(hidingtest::Decode666(decoding, dir / "encoded.bmp"), kPicWriteFailed);
    EXPECT_EQ(ReadFile(extracted), kOld);
    EXPECT_EQ(small.Names(), (std::set<std::string>{"out.bmp", "filler", "secret.bin"}));
}

TEST_F(SafeWrites, AReadOnlyFolderLeavesTheOldOutput) {
    SmallFileSystem small(dir.path() / "ro", "1m");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    const std::string output = (dir.path() / "ro/out.png").string();
    WriteFile(output, kOld);
    ASSERT_TRUE(small.MakeReadOnly());
    ScriptedHost host;
    EXPECT_EQ(hidingtest::Encode777(host, dir / "carrier.bmp", dir / "secret.bin", output), kPicWriteFailed);
    EXPECT_EQ(ReadFile(output), kOld);
    const mirel::WriteResult direct = mirel::SafeWriteBytes(output, kOld.data(), 1);
    EXPECT_EQ(direct.code, kPicWriteFailed);
    EXPECT_EQ(direct.systemError, EROFS);
}

TEST_F(SafeWrites, ALinkAtTheOutputIsReplacedNotFollowed) {
    fs::create_directory(dir.path() / "elsewhere");
    const std::string target = (dir.path() / "elsewhere/precious").string();
    WriteFile(target, kOld);
    const std::string output = dir / "out.bmp";
    fs::create_symlink(target, output);
    ScriptedHost host;
    ASSERT_EQ(hidingtest::Encode886(host, dir / "carrier.bmp", dir / "secret.bin", output), 0);
    EXPECT_EQ(ReadFile(target), kOld);
    EXPECT_FALSE(fs::is_symlink(output));
    EXPECT_EQ(mirel::Probe886(host, output), 1);

    // A dangling link is replaced too, and nothing appears where it pointed.
    const std::string dangling = dir / "dangling.bmp";
    fs::create_symlink(dir.path() / "elsewhere/nothing", dangling);
    ASSERT_EQ(hidingtest::Encode886(host, dir / "carrier.bmp", dir / "secret.bin", dangling), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere/nothing"));
    EXPECT_FALSE(fs::is_symlink(dangling));
    // New files get the usual permissions, not a temporary file's private ones.
    EXPECT_NE(fs::status(output).permissions() & fs::perms::others_read, fs::perms::none);
}

}  // namespace
