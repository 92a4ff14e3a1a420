// The safe writer at its edges: a target that appears while the content is written, the
// permissions a replaced or new file ends with, a run ended by a signal mid-write, names at the
// system's length limit, and scratch files that never have a name on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "image/safe_write.h"
#include "image/signal_cleanup.h"
#include "test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

const std::vector<std::uint8_t> kOld = {'o', 'l', 'd'};
const std::vector<std::uint8_t> kNew = {'n', 'e', 'w', '!'};

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

mode_t ModeOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Writes kNew into the temporary the way a codec does (by its path), then does `meanwhile`.
PicError WriteNewThen(const std::string& temporary, const std::function<void()>& meanwhile) {
    WriteFile(temporary, kNew);
    meanwhile();
    return kPicOk;
}

// Restores the umask and the forced fallbacks a test changes.
class SafeWriteTest : public testing::Test {
protected:
    void SetUp() override { savedUmask_ = ::umask(022); }
    void TearDown() override {
        ::umask(savedUmask_);
        mirel::detail::SafeWriteFallbacks() = {};
    }
    TempDir dir;

private:
    mode_t savedUmask_ = 0;
};

TEST_F(SafeWriteTest, WhetherToReplaceIsDecidedAtTheRename) {
    const struct {
        const char* what;
        bool replace;
        bool linkFallback;
        bool appears;  // another program creates the target while the content is written
        bool expectWritten;
    } cases[] = {
        {"keep, target appears (rename)", false, false, true, false},
        {"keep, target appears (link)", false, true, true, false},
        {"keep, no target (rename)", false, false, false, true},
        {"keep, no target (link)", false, true, false, true},
        {"replace, target appears", true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        const std::string target = folder / "out.bin";
        mirel::detail::SafeWriteFallbacks().linkInsteadOfNoReplaceRename = c.linkFallback;
        const mirel::WriteResult result = mirel::SafeWrite(
            target,
            [&](const std::string& temporary) {
                return WriteNewThen(temporary, [&] {
                    if (c.appears) WriteFile(target, kOld);
                });
            },
            {.replace = c.replace});
        if (c.expectWritten) {
            EXPECT_EQ(result.code, kPicOk);
            EXPECT_EQ(ReadFile(target), kNew);
        } else {
            EXPECT_EQ(result.code, kPicWriteFailed);
            EXPECT_EQ(result.systemError, EEXIST);
            EXPECT_TRUE(result.targetExists);
            EXPECT_EQ(ReadFile(target), kOld);
        }
        EXPECT_EQ(Names(folder.path()), std::set<std::string>{"out.bin"});
    }

    // A target there from the start is refused before anything is written.
    const std::string target = dir / "there.bin";
    WriteFile(target, kOld);
    bool wrote = false;
    const mirel::WriteResult refused = mirel::SafeWrite(
        target, [&](const std::string&) { return wrote = true, kPicOk; }, {.replace = false});
    EXPECT_TRUE(refused.targetExists);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(ReadFile(target), kOld);
}

TEST_F(SafeWriteTest, AReplacedFileKeepsItsModeANewOneGetsTheUsualOrOwnerOnly) {
    const struct {
        mode_t existing;  // 0: no file at the target
        bool ownerOnly;
        mode_t umask;
        mode_t expected;
    } cases[] = {
        {0, false, 022, 0644},      {0, false, 027, 0640},     {0, true, 022, 0600},     {0, true, 0, 0600},
        {0600, false, 022, 0600},   {0640, false, 022, 0640},  {0444, false, 022, 0444}, {0755, false, 077, 0755},
        {04755, false, 022, 0755},  // set-user-ID does not pass to new content
        {0644, true, 022, 0600},    {0755, true, 022, 0700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << "existing " << c.existing << " ownerOnly " << c.ownerOnly
                                        << " umask " << c.umask);
        TempDir folder;
        const std::string target = folder / "secret.txt";
        if (c.existing != 0) {
            WriteFile(target, kOld);
            ASSERT_EQ(::chmod(target.c_str(), c.existing), 0);
        }
        ::umask(c.umask);
        mode_t whileWriting = 0;
        const mirel::WriteResult result = mirel::SafeWrite(
            target,
            [&](const std::string& temporary) {
                return WriteNewThen(temporary, [&] { whileWriting = ModeOf(temporary); });
            },
            {.ownerOnly = c.ownerOnly});
        ASSERT_EQ(result.code, kPicOk);
        EXPECT_EQ(ReadFile(target), kNew);
        EXPECT_EQ(ModeOf(target), c.expected) << std::oct << ModeOf(target);
        EXPECT_EQ(whileWriting & 077, 0u) << "the content is readable by others while it is written";
    }
}

TEST_F(SafeWriteTest, AReplacedFileKeepsItsOwnerAndAccessList) {
    const std::string target = dir / "shared.txt";
    WriteFile(target, kOld);
    // The access list user::rw-, user:4321:r--, group::r--, mask::r--, other::--- in the kernel's
    // form: a version word, then (tag, permissions, id) entries in tag order.
    std::vector<std::uint8_t> list = {2, 0, 0, 0};
    const auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        for (int i = 0; i < 2; ++i) list.push_back(static_cast<std::uint8_t>(tag >> (8 * i)));
        for (int i = 0; i < 2; ++i) list.push_back(static_cast<std::uint8_t>(perm >> (8 * i)));
        for (int i = 0; i < 4; ++i) list.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    };
    entry(0x01, 6, 0xFFFFFFFF);  // the owner
    entry(0x02, 4, 4321);        // one named user
    entry(0x04, 4, 0xFFFFFFFF);  // the owning group
    entry(0x10, 4, 0xFFFFFFFF);  // the mask
    entry(0x20, 0, 0xFFFFFFFF);  // others
    const bool haveList = ::setxattr(target.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) == 0;
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
    }
    if (!haveList && !root) GTEST_SKIP() << "no access lists here and not root: nothing to keep but the mode";

    ASSERT_EQ(mirel::SafeWriteBytes(target, kNew.data(), kNew.size()).code, kPicOk);
    EXPECT_EQ(ReadFile(target), kNew);
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    if (root) {
        EXPECT_EQ(status.st_uid, 4321u);
        EXPECT_EQ(status.st_gid, 4322u);
    }
    if (haveList) {
        EXPECT_EQ(status.st_mode & 0777, 0640u);
        std::vector<std::uint8_t> kept(256);
        const ssize_t size = ::getxattr(target.c_str(), "system.posix_acl_access", kept.data(), kept.size());
        ASSERT_GT(size, 0);
        kept.resize(static_cast<std::size_t>(size));
        EXPECT_EQ(kept, list);
        // An owner-only write keeps no list that lets someone else read the secret.
        ASSERT_EQ(mirel::SafeWriteBytes(target, kOld.data(), kOld.size(), {.ownerOnly = true}).code, kPicOk);
        EXPECT_LT(::getxattr(target.c_str(), "system.posix_acl_access", nullptr, 0), 0);
        EXPECT_EQ(ModeOf(target), 0600u);
    }
}

// The unnamed file and the named temporary that stands in where a file system has no unnamed
// files do the same: replace keeping the mode, keep a file that appears, leave nothing on failure.
// Only the named one is ever seen in the folder while it is written.
TEST_F(SafeWriteTest, TheUnnamedAndTheNamedTemporaryWriteAlike) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed file");
        mirel::detail::SafeWriteFallbacks().namedTemporary = named;
        const struct {
            const char* what;
            bool existing;   // a file (mode 0640) at the target from the start
            bool appears;    // another program creates the target while the content is written
            bool replace;
            PicError writer; // what the writer answers
            bool expectWritten;
        } cases[] = {
            {"new target", false, false, true, kPicOk, true},
            {"replaced target", true, false, true, kPicOk, true},
            {"appearing target replaced", false, true, true, kPicOk, true},
            {"appearing target kept", false, true, false, kPicOk, false},
            {"failing writer", true, false, true, kPicWriteFailed, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            TempDir folder;
            const std::string target = folder / "out.bin";
            if (c.existing) {
                WriteFile(target, kOld);
                ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
            }
            std::set<std::string> whileWriting;
            const mirel::WriteResult result = mirel::SafeWrite(
                target,
                [&](const std::string& temporary) {
                    WriteNewThen(temporary, [&] {
                        whileWriting = Names(folder.path());
                        if (c.appears) WriteFile(target, kOld);
                    });
                    return c.writer;
                },
                {.replace = c.replace});
            EXPECT_EQ(result.code == kPicOk, c.expectWritten);
            EXPECT_EQ(ReadFile(target), c.expectWritten ? kNew : kOld);
            if (c.existing) {
                EXPECT_EQ(ModeOf(target), 0640u);
            }
            EXPECT_EQ(Names(folder.path()), std::set<std::string>{"out.bin"});
            whileWriting.erase("out.bin");
            EXPECT_EQ(whileWriting.size(), named ? 1u : 0u) << testing::PrintToString(whileWriting);
        }
    }
}

using SafeWriteDeathTest = SafeWriteTest;

// A kill, which no handler can see, mid-write: an unnamed file leaves nothing; the named temporary
// of the fallback is what is left where unnamed files are not to be had.
TEST_F(SafeWriteDeathTest, AKillMidWriteLeavesNothingOfAnUnnamedFile) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed file");
        mirel::detail::SafeWriteFallbacks().namedTemporary = named;
        TempDir folder;
        const std::string target = folder / "out.png";
        WriteFile(target, kOld);
        EXPECT_EXIT(
            {
                mirel::InstallTemporaryCleanup();
                mirel::SafeWrite(target, [&](const std::string& temporary) {
                    return WriteNewThen(temporary, [&] { std::raise(SIGKILL); });
                });
                std::_Exit(0);
            },
            testing::KilledBySignal(SIGKILL), "");
        EXPECT_EQ(Names(folder.path()).size(), named ? 2u : 1u);
        EXPECT_EQ(ReadFile(target), kOld);
    }
}

// A child process installs the cleanup, registers a private folder, and is ended by a signal while
// the safe writer's temporary is half written: nothing of either may be left.
TEST_F(SafeWriteDeathTest, ASignalMidWriteLeavesNoTemporary) {
    for (const int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir folder;
        const std::string target = folder / "out.png";
        WriteFile(target, kOld);
        const std::string privateFolder = folder / "private";
        EXPECT_EXIT(
            {
                mirel::InstallTemporaryCleanup();
                fs::create_directory(privateFolder);
                WriteFile(privateFolder + "/stdin-copy", kNew);
                mirel::RemoveOnSignal keepPrivate(privateFolder, mirel::RemoveOnSignal::Kind::Folder);
                mirel::SafeWrite(target, [&](const std::string& temporary) {
                    return WriteNewThen(temporary, [&] { std::raise(signal); });
                });
                std::_Exit(0);
            },
            testing::KilledBySignal(signal), "");
        EXPECT_EQ(Names(folder.path()), std::set<std::string>{"out.png"});
        EXPECT_EQ(ReadFile(target), kOld);
    }

    // A signal the process ignores (a run under nohup) stays ignored: the write completes.
    const std::string target = dir / "out.png";
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);
            mirel::InstallTemporaryCleanup();
            const mirel::WriteResult result = mirel::SafeWrite(target, [&](const std::string& temporary) {
                return WriteNewThen(temporary, [&] { std::raise(SIGHUP); });
            });
            std::_Exit(result.code == kPicOk ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EQ(ReadFile(target), kNew);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"out.png"});
}

// The named temporary's name adds to the target's; at the limit of 255 bytes it is shortened
// (never inside a UTF-8 character), stays hidden and stays in the target's folder. The name an
// unnamed file is linked to before it replaces a target is made the same way.
TEST_F(SafeWriteTest, NamesUpToTheSystemLimitAreWritten) {
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "unnamed file replacing a target" : "unnamed file, new target");
        TempDir folder;
        for (const std::string& name : {std::string(255, 'n'), std::string(242, 'n')}) {
            if (replacing) WriteFile(folder / name, kOld);
            ASSERT_EQ(mirel::SafeWriteBytes(folder / name, kNew.data(), kNew.size()).code, kPicOk);
            EXPECT_EQ(ReadFile(folder / name), kNew);
        }
        EXPECT_EQ(Names(folder.path()).size(), 2u);
    }
    mirel::detail::SafeWriteFallbacks().namedTemporary = true;
    // 127 two-byte characters and one more byte: byte 241, where the cut falls, is inside a character.
    std::string accented;
    while (accented.size() < 254) accented += "\xC3\xA9";  // é
    accented += "a";
    const std::string names[] = {std::string(241, 'n'), std::string(242, 'n'), std::string(255, 'n'), accented};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        TempDir folder;
        const std::string target = folder / name;
        std::string temporaryName;
        const mirel::WriteResult result = mirel::SafeWrite(target, [&](const std::string& temporary) {
            temporaryName = fs::path(temporary).filename().string();
            EXPECT_EQ(fs::path(temporary).parent_path(), folder.path());
            return WriteNewThen(temporary, [] {});
        });
        ASSERT_EQ(result.code, kPicOk) << std::strerror(result.systemError);
        EXPECT_EQ(ReadFile(target), kNew);
        EXPECT_EQ(Names(folder.path()), std::set<std::string>{name});
        ASSERT_LE(temporaryName.size(), 255u);
        ASSERT_EQ(temporaryName[0], '.');
        const std::size_t kept = temporaryName.find(".mirel-", 1) - 1;
        EXPECT_EQ(temporaryName.substr(1, kept), name.substr(0, kept));
        EXPECT_NE(static_cast<unsigned char>(name[kept]) & 0xC0, 0x80) << "cut inside a character";
    }
}

TEST_F(SafeWriteTest, AScratchFileNeverHasANameAndIsOwnerOnly) {
    for (const bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "private name removed at once" : "unnamed file");
        mirel::detail::SafeWriteFallbacks().namedScratchFile = fallback;
        TempDir folder;
        const int fd = mirel::OpenUnlinkedTemporary(folder.path().string());
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_TRUE(Names(folder.path()).empty());
        struct stat status {};
        ASSERT_EQ(::fstat(fd, &status), 0);
        EXPECT_EQ(status.st_nlink, 0u);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        // What is written through the descriptor reads back through the path that reopens it.
        ASSERT_EQ(mirel::WriteAll(fd, kNew.data(), kNew.size()).code, kPicOk);
        EXPECT_EQ(ReadFile(mirel::DescriptorPath(fd)), kNew);
        ::close(fd);
    }
    errno = 0;
    EXPECT_EQ(mirel::OpenUnlinkedTemporary((dir.path() / "missing").string()), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
