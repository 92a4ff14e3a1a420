// Opening a web address in the user's browser, without a toolkit and without a shell: the
// desktop's opener (xdg-open) first, then the desktop entry registered for web pages.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mirelqt::desktop {

// What OpenAddress answers on success; every failure code is 32 or below.
constexpr int kOpenSucceeded = 33;
constexpr bool OpenSucceeded(int result) { return result > 32; }
// Failure codes; an errno without one of these meanings comes back negated.
constexpr int kOpenOutOfResources = 0;
constexpr int kOpenFileNotFound = 2;
constexpr int kOpenPathNotFound = 3;
constexpr int kOpenAccessDenied = 5;
constexpr int kOpenNotEnoughMemory = 8;
constexpr int kOpenBadExecutable = 11;
constexpr int kOpenSharingViolation = 26;
// A value read from mimeapps.list or a desktop entry is longer than kEntryValueBytes allows.
constexpr int kEntryValueTooLong = 234;

// The fallback's command line is assembled in this many bytes, the terminating zero included.
constexpr std::size_t kCommandLineBytes = 520;
// A value read from mimeapps.list or a desktop entry is at most this many bytes, the terminating
// zero included.
constexpr std::size_t kEntryValueBytes = 260;

// Opens the address with xdg-open; when that cannot start, runs the browser registered for
// web pages. Neither waits for the program it starts.
int OpenAddress(const std::string& address);

// The desktop entry id (e.g. "firefox.desktop") that mimeapps.list names first for text/html
// and that exists in an applications folder. 0 on success, else a failure code.
int ReadDefaultWebBrowser(std::string& desktopId);
// The Exec line of that desktop entry, its escapes resolved. 0 on success, else a failure code.
int ReadDesktopEntryExec(const std::string& desktopId, std::string& exec);

// Cuts the Exec line at its first address placeholder (quoted ones first) and appends a blank
// and the address. False, and the command untouched, when the result would not fit
// kCommandLineBytes.
bool BuildOpenCommand(const std::string& exec, const std::string& address, std::string& command);
// Splits a command line into program and arguments (double quotes group, backslash escapes).
std::vector<std::string> SplitCommandLine(const std::string& command);

// The reason for a failure code, or nullptr for a code without one.
const char* OpenFailureReason(int code);

}  // namespace mirelqt::desktop
