// Path helpers shared by the image object, the hiding methods and the dialog.
#pragma once

#include <string>
#include <string_view>

namespace mirel {

// The file's own name: the text after the last '/' or '\'. Both separate here, so a name taken
// from a path typed in either style never carries a directory.
std::string PathFileName(std::string_view path);

// The extension with its full stop, after trailing white space is dropped: the text from the last
// full stop anywhere in the path to its end (so "dir.old/file" gives ".old/file", as readers of
// older files expect), or "" without a full stop. Case is kept; compare without regard to it.
std::string PathExtension(std::string_view path);

// Case-insensitive comparison of two extensions (ASCII letters only).
bool SameExtension(std::string_view a, std::string_view b);

// Whether something that is no regular file (a folder, a pipe, a device, a socket) stands at
// `path`, links followed. Opening a pipe or a terminal for reading can wait for ever, so such
// paths are refused by this test before anything opens them. False when nothing is there.
bool IsNonRegularFile(const std::string& path);

}  // namespace mirel
