/*
 * Opens an address with the desktop's own tools and turns failures into numeric codes with
 * readable reasons. OpenAddress first spawns xdg-open; when that cannot start, it finds the
 * default browser's desktop entry through the mimeapps.list files, reads its Exec line, puts the
 * address into it, splits the result into arguments and spawns that. Nothing is cached between
 * calls: environment variables and files are read afresh each time. Success means that a program
 * was started, not that it showed the page.
 */
#include "appqt/desktop_opener.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves it to the program to declare this variable; it is handed to posix_spawnp so that
// the child gets the caller's environment.
extern char** environ;

namespace mirelqt::desktop {

namespace {

// Why a program could not be started, as the failure code with the same meaning; the rest as
// the negated errno, which no row of the reason table claims and which is never a success.
int OpenCodeForErrno(int error) {
    switch (error) {
    case ENOENT: return kOpenFileNotFound;
    case ENOTDIR: return kOpenPathNotFound;
    case EACCES:
    case EPERM: return kOpenAccessDenied;
    case ENOMEM: return kOpenNotEnoughMemory;
    case EAGAIN: return kOpenOutOfResources;
    case ENOEXEC: return kOpenBadExecutable;
    case ETXTBSY: return kOpenSharingViolation;
    // The sign keeps a plain errno from being read as a failure code: EIO is 5 on Linux, and 5 in
    // the reason table means access denied, so it is returned as -5 and falls through to the
    // unknown error text.
    default: return -error;
    }
}

// Starts a program with its arguments, without a shell, and does not wait for it.
// 0 when it runs, else the errno of the failure.
int StartDetached(const std::vector<std::string>& argv) {
    // With no arguments, args would hold only the terminating null and there would be no program
    // name to look up, so this counts as a program not found.
    if (argv.empty() || argv.front().empty()) return ENOENT;
    std::vector<char*> args;
    // The pointers borrow the strings in argv, which outlive the spawn call. The cast only
    // satisfies the parameter type of posix_spawnp.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // The p variant searches PATH, so a bare name such as xdg-open works. The failure comes back
    // as the return value, not through errno.
    const int error = posix_spawnp(&pid, args.front(), nullptr, nullptr, args.data(), environ);
    if (error != 0) return error;
    // The child outlives this call; collect its exit so it leaves no zombie behind.
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait before the child has ended; only that case is retried,
        // and any other error ends the thread.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset, so the fallback applies to it too.
    return value && *value ? std::string(value) : fallback;
}

// Empty parts are dropped, so "a::b:" split at ':' gives just "a" and "b", and a trailing ';' in a
// list of desktop ids adds no empty id.
std::vector<std::string> SplitList(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == separator) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

std::string Home() { return EnvOr("HOME", ""); }

std::vector<std::string> DataDirs() {
    // The user's own directory comes before the system ones. FindDesktopEntry takes the first
    // match, so a user's entry overrides a system entry with the same id.
    std::vector<std::string> dirs{EnvOr("XDG_DATA_HOME", Home() + "/.local/share")};
    for (const std::string& dir : SplitList(EnvOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':'))
        dirs.push_back(dir);
    return dirs;
}

// The value of key in [group] of a desktop-style key file; false when there is none.
bool ReadKeyFileValue(const std::string& path, const std::string& group, const std::string& key, std::string& value) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        // Files with CRLF line ends would otherwise leave a '\r' on the group header, which would
        // then fail the exact comparison, and on the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Each header switches the flag on or off, so a key of the same name in a later group,
            // such as an Exec under a desktop action, is not picked up.
            inGroup = line == "[" + group + "]";
            continue;
        }
        if (!inGroup) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string name = line.substr(0, equals);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        // The whole name must match, so a localized key like "Name[de]" does not answer for
        // "Name". The first match wins, and value stays untouched when there is none.
        if (name != key) continue;
        std::size_t start = equals + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        value = line.substr(start);
        return true;
    }
    return false;
}

// The general escapes of key file strings: \s \n \t \r and \\.
std::string UnescapeKeyFileString(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it stands.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        // An unknown escape keeps its backslash, because quoting inside Exec is a second layer
        // that SplitCommandLine undoes later. In the file, \\" becomes \" here, and inside quotes
        // there it becomes a plain quote.
        default: out += '\\'; out += next; break;
        }
    }
    return out;
}

std::string FindDesktopEntry(const std::string& id) {
    // An id is a bare file name; a slash would let it lead out of the applications directories.
    if (id.find('/') != std::string::npos) return {};
    for (const std::string& dir : DataDirs()) {
        const std::string path = dir + "/applications/" + id;
        if (std::ifstream(path)) return path;
    }
    return {};
}

// Copies a value read from a key file out, when it fits the size every such value is held to.
int AcceptEntryValue(const std::string& found, std::string& value) {
    // The extra one counts a terminating null, so the longest value accepted is kEntryValueBytes -
    // 1 characters. A longer one is refused whole rather than cut, and value is left alone.
    if (found.size() + 1 > kEntryValueBytes) return kEntryValueTooLong;
    value = found;
    return 0;
}

}  // namespace

int ReadDefaultWebBrowser(std::string& desktopId) {
    // Lists are searched from the most specific to the most general: the user's configuration, the
    // system configuration, then the data directories.
    std::vector<std::string> lists{EnvOr("XDG_CONFIG_HOME", Home() + "/.config") + "/mimeapps.list"};
    for (const std::string& dir : SplitList(EnvOr("XDG_CONFIG_DIRS", "/etc/xdg"), ':'))
        lists.push_back(dir + "/mimeapps.list");
    for (const std::string& dir : DataDirs()) lists.push_back(dir + "/applications/mimeapps.list");
    for (const std::string& list : lists) {
        std::string value;
        if (!ReadKeyFileValue(list, "Default Applications", "text/html", value)) continue;
        for (const std::string& candidate : SplitList(value, ';')) {
            // Ids whose entry is not installed are passed over, and the search goes on to the next
            // id or list. The first installed one settles the result, even when it is refused as
            // too long.
            if (!FindDesktopEntry(candidate).empty()) return AcceptEntryValue(candidate, desktopId);
        }
    }
    return kOpenFileNotFound;
}

int ReadDesktopEntryExec(const std::string& desktopId, std::string& exec) {
    const std::string path = FindDesktopEntry(desktopId);
    std::string found;
    if (path.empty() || !ReadKeyFileValue(path, "Desktop Entry", "Exec", found)) return kOpenFileNotFound;
    return AcceptEntryValue(UnescapeKeyFileString(found), exec);
}

bool BuildOpenCommand(const std::string& exec, const std::string& address, std::string& command) {
    // Placeholders for the address: %1 and the desktop entries' %u %U %f %F.
    static const char* const kPlaceholders[] = {"%1", "%u", "%U", "%f", "%F"};
    auto first = [&](bool quoted) {
        std::size_t at = std::string::npos;
        for (const char* placeholder : kPlaceholders) {
            const std::string needle = quoted ? "\"" + std::string(placeholder) + "\"" : std::string(placeholder);
            // npos is the largest value, so a placeholder that is absent never wins the minimum,
            // and npos remains only when none is found.
            at = std::min(at, exec.find(needle));
        }
        return at;
    };
    // The quoted form is tried first so that the cut falls before the opening quote. For browser
    // "%1" a cut at the bare %1 would leave that quote open, and the address would be split as
    // quoted text.
    std::size_t cut = first(true);
    if (cut == std::string::npos) cut = first(false);
    // Whatever follows the placeholder is dropped; without a placeholder the whole line is kept
    // and the address goes at its end. "browser %u" is cut to "browser " and gains a second space,
    // which SplitCommandLine skips.
    std::string line = exec.substr(0, cut);
    line += ' ';
    line += address;
    // A truncated command line would run something else than registered: refuse it instead.
    if (line.size() + 1 > kCommandLineBytes) return false;
    command = line;
    return true;
}

std::vector<std::string> SplitCommandLine(const std::string& command) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) ++i;
        if (i == command.size()) break;
        std::string arg;
        bool quoted = false;
        for (; i < command.size(); ++i) {
            const char c = command[i];
            if (quoted) {
                // A backslash escapes the next character only inside quotes; outside them it is an
                // ordinary character.
                if (c == '\\' && i + 1 < command.size()) {
                    arg += command[++i];
                } else if (c == '"') {
                    quoted = false;
                } else {
                    arg += c;
                }
            } else if (c == '"') {
                // A quote does not end an argument, it only changes how spaces are read: "a b"c
                // gives the single argument a bc.
                quoted = true;
            } else if (c == ' ' || c == '\t') {
                break;
            } else {
                arg += c;
            }
        }
        // Pushed even when empty, so a pair of quotes with nothing between them still gives an
        // argument.
        args.push_back(arg);
    }
    return args;
}

int OpenAddress(const std::string& address) {
    const int error = StartDetached({"xdg-open", address});
    if (error == 0) return kOpenSucceeded;
    const int openerResult = OpenCodeForErrno(error);

    // The opener could not start: the browser registered for web pages, or the opener's code.
    std::string desktopId;
    // When the fallback cannot even be prepared, the caller gets the reason xdg-open failed, not
    // the reason the lookup did. Only a browser that was found but would not start reports its own
    // error.
    if (ReadDefaultWebBrowser(desktopId) != 0) return openerResult;
    std::string exec;
    if (ReadDesktopEntryExec(desktopId, exec) != 0) return openerResult;
    std::string command;
    if (!BuildOpenCommand(exec, address, command)) return openerResult;
    const int runError = StartDetached(SplitCommandLine(command));
    return runError == 0 ? kOpenSucceeded : OpenCodeForErrno(runError);
}

const char* OpenFailureReason(int code) {
    switch (code) {
    case 0: return "The operating system is out\nof memory or resources.";
    case 2: return "The specified file was not found.";
    case 3: return "The specified path was not found.";
    case 5: return "The operating system denied\naccess to the specified file.";
    case 8: return "There was not enough memory to complete the operation.";
    case 11: return "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image).";
    case 26: return "A sharing violation occurred. ";
    case 27: return "The filename association is\nincomplete or invalid.";
    case 28: return "The DDE transaction could not\nbe completed because the request timed out.";
    case 29: return "The DDE transaction failed.";
    case 30: return "The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed.";
    case 31: return "There is no application associated\nwith the given filename extension.";
    case 32: return "The specified dynamic-link library was not found.";
    // Null tells the caller to word the message itself from the number; negated errno values end
    // up here.
    default: return nullptr;
    }
}

}  // namespace mirelqt::desktop
