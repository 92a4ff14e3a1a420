#include "appqt/desktop_opener.h"
#include "desktop_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace desktop = mirelqt::desktop;
using qttest::AwaitFile;
using qttest::DesktopTest;
using qttest::WriteRecorder;
using qttest::WriteText;

TEST(DesktopOpener, FallbackCommandLine) {
    std::string command;
    // Cut just before the quoted placeholder: the kept blank and the appended one make two.
    ASSERT_TRUE(desktop::BuildOpenCommand("browser --new-window \"%u\" --x", "https://a.example/", command));
    EXPECT_EQ(command, "browser --new-window  https://a.example/");
    ASSERT_TRUE(desktop::BuildOpenCommand("browser -a %U", "u", command));
    EXPECT_EQ(command, "browser -a  u");
    ASSERT_TRUE(desktop::BuildOpenCommand("\"/opt/b\" -nohome \"%1\"", "u", command));
    EXPECT_EQ(command, "\"/opt/b\" -nohome  u");
    ASSERT_TRUE(desktop::BuildOpenCommand("browser", "u", command));
    EXPECT_EQ(command, "browser u");

    // 519 characters and the terminating zero fill the buffer; one more is refused, not cut.
    const std::string program(10, 'p');
    ASSERT_TRUE(desktop::BuildOpenCommand(program, std::string(519 - 11, 'a'), command));
    EXPECT_EQ(command.size(), 519u);
    command = "unchanged";
    EXPECT_FALSE(desktop::BuildOpenCommand(program, std::string(520 - 11, 'a'), command));
    EXPECT_EQ(command, "unchanged");

    using Args = std::vector<std::string>;
    EXPECT_EQ(desktop::SplitCommandLine("  /opt/web  --new-window  https://a.example/ "),
              (Args{"/opt/web", "--new-window", "https://a.example/"}));
    EXPECT_EQ(desktop::SplitCommandLine("\"/opt/my web\" \"a \\\"b\\\"\" c\"d e\""),
              (Args{"/opt/my web", "a \"b\"", "cd e"}));
}

TEST_F(DesktopTest, FindsTheRegisteredBrowser) {
    // The user's list wins over the system's; an entry that does not exist is passed over.
    WriteText(dir_ / "etc/mimeapps.list", "[Default Applications]\ntext/html=system.desktop\n");
    WriteText(dir_ / "share/applications/system.desktop", "[Desktop Entry]\nExec=system %u\n");
    WriteText(dir_ / "config/mimeapps.list", "[Default Applications]\ntext/html=gone.desktop;user.desktop\n");
    // The user's own entry, with key file escapes and a group before the one that counts.
    WriteText(dir_ / "data/applications/user.desktop",
              "[Desktop Action x]\nExec=wrong\n[Desktop Entry]\nName=U\nExec = \"/opt/my\\sweb\" \\\\x %U\n");
    std::string id, exec;
    ASSERT_EQ(desktop::ReadDefaultWebBrowser(id), 0);
    EXPECT_EQ(id, "user.desktop");
    ASSERT_EQ(desktop::ReadDesktopEntryExec(id, exec), 0);
    EXPECT_EQ(exec, "\"/opt/my web\" \\x %U");

    // An Exec line of 259 characters fits with its terminating zero; one more does not.
    WriteText(dir_ / "share/applications/long.desktop", "[Desktop Entry]\nExec=" + std::string(259, 'e') + "\n");
    ASSERT_EQ(desktop::ReadDesktopEntryExec("long.desktop", exec), 0);
    EXPECT_EQ(exec.size(), 259u);
    WriteText(dir_ / "share/applications/long.desktop", "[Desktop Entry]\nExec=" + std::string(260, 'e') + "\n");
    exec = "unchanged";
    EXPECT_EQ(desktop::ReadDesktopEntryExec("long.desktop", exec), desktop::kEntryValueTooLong);
    EXPECT_EQ(exec, "unchanged");

    // Entry ids never reach outside the applications folders.
    EXPECT_EQ(desktop::ReadDesktopEntryExec("../applications/long.desktop", exec), desktop::kOpenFileNotFound);
    WriteText(dir_ / "share/applications/noexec.desktop", "[Desktop Entry]\nName=N\n");
    EXPECT_EQ(desktop::ReadDesktopEntryExec("noexec.desktop", exec), desktop::kOpenFileNotFound);
}

TEST_F(DesktopTest, FallsBackToTheRegisteredBrowser) {
    const std::string record = dir_ / "opened";
    WriteRecorder(dir_ / "web browser", record);
    RegisterBrowser("\"" + (dir_ / "web browser") + "\" --new-window \"%u\"");
    EXPECT_TRUE(desktop::OpenSucceeded(desktop::OpenAddress("https://a.example/")));
    EXPECT_EQ(AwaitFile(record), "--new-window\nhttps://a.example/\n");
}

TEST_F(DesktopTest, NeverRunsATruncatedCommand) {
    const std::string record = dir_ / "opened";
    WriteRecorder(dir_ / "web", record);
    RegisterBrowser((dir_ / "web") + " \"%u\"");
    const std::string longAddress = "https://a.example/" + std::string(500, 'x');
    // Opener missing, the fallback would not fit its buffer: the opener's code, and nothing runs.
    EXPECT_EQ(desktop::OpenAddress(longAddress), desktop::kOpenFileNotFound);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_TRUE(desktop::OpenSucceeded(desktop::OpenAddress("https://a.example/")));
    EXPECT_EQ(AwaitFile(record), "https://a.example/\n");
}
