// A scratch desktop for the link tests: its own PATH, XDG folders, registered browser and a
// recording stand-in for the programs the link starts.
#pragma once

#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qttest {

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    void Set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first, it->second->c_str(), 1);
            else unsetenv(it->first);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

inline void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// A program that writes its arguments, one a line, to the file `record`.
inline void WriteRecorder(const std::string& path, const std::string& record) {
    WriteText(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + testsupport::ShellQuote(record) + ".part\n/bin/mv " +
                        testsupport::ShellQuote(record) + ".part " + testsupport::ShellQuote(record) + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The file's text once a started program has written it (empty if it never comes).
inline std::string AwaitFile(const std::string& path) {
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A desktop with no opener on the search path and no registered browser, unless a test adds them.
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.Set("PATH", dir_ / "bin");
        env_.Set("XDG_CONFIG_HOME", dir_ / "config");
        env_.Set("XDG_CONFIG_DIRS", dir_ / "etc");
        env_.Set("XDG_DATA_HOME", dir_ / "data");
        env_.Set("XDG_DATA_DIRS", dir_ / "share");
        std::filesystem::create_directories(dir_ / "bin");
    }

    // web.desktop, with this Exec line, as the default for web pages (after one that is missing).
    void RegisterBrowser(const std::string& exec) {
        WriteText(dir_ / "config/mimeapps.list", "[Added Associations]\ntext/html=other.desktop\n"
                                                 "[Default Applications]\ntext/html=missing.desktop;web.desktop;\n");
        WriteText(dir_ / "share/applications/web.desktop",
                  "[Desktop Entry]\nName=Web\nExec=" + exec + "\nType=Application\n");
    }

    testsupport::TempDir dir_;
    ScopedEnv env_;
};

}  // namespace qttest
