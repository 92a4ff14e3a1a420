/*
 * Cuts names and extensions out of path text and compares extensions; only the last check asks the
 * file system.
 */
#include "image/paths.h"

#include <sys/stat.h>

namespace mirel {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string PathFileName(std::string_view path) {
    // Whichever separator comes last counts: "a/b\c.png" gives "c.png", and a trailing one gives
    // an empty name.
    const auto slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string PathExtension(std::string_view path) {
    while (!path.empty() && IsBlank(path.back())) path.remove_suffix(1);
    // The dot is kept: "a.JPG " gives ".JPG".
    const auto dot = path.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

bool SameExtension(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

bool IsNonRegularFile(const std::string& path) {
    struct stat status {};
    // Links are followed; a failed stat answers false, so a missing file is left for the later
    // open to report.
    return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

}  // namespace mirel
