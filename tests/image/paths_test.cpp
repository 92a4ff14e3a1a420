/*
 * Tables of paths and expected results fix how a file name and an extension are cut out of a path
 * and how two extensions are compared.
 */
#include <gtest/gtest.h>

#include "image/paths.h"

using mirel::PathExtension;
using mirel::PathFileName;

TEST(PathFileName, TakesTheTextAfterTheLastSeparatorOfEitherKind) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"D:\\dir\\data.txt", "data.txt"},
        {"data.txt", "data.txt"},
        {"a/b.txt", "b.txt"},
        {"/home/user/secret dir/notes.txt", "notes.txt"},
        {"C:\\mixed/dir\\x/last.bin", "last.bin"},
        {"dir/", ""},
        {"dir\\", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PathFileName(c.path), c.name) << c.path;
}

// The search for the full stop does not halt at a separator, so "dir.old/file" gives ".old/file".
// Trailing blanks go first, but blanks further in stay, as in ".jpg x".
TEST(PathExtension, FromTheLastFullStopAfterTrailingBlanksAreDropped) {
    const struct {
        const char* path;
        const char* extension;
    } cases[] = {
        {"picture.BMP  ", ".BMP"},
        {"picture.bmp\t\r\n", ".bmp"},
        {"D:\\dir.old\\file", ".old\\file"},
        {"dir.old/file", ".old/file"},
        {"archive.tar.gz", ".gz"},
        {"noextension", ""},
        {"trailing.", "."},
        {"   ", ""},
        {"", ""},
        {"a .jpg x", ".jpg x"},
    };
    for (const auto& c : cases) EXPECT_EQ(PathExtension(c.path), c.extension) << '"' << c.path << '"';
}

TEST(SameExtension, IgnoresCaseOnly) {
    EXPECT_TRUE(mirel::SameExtension(".JpEg", ".jpeg"));
    EXPECT_TRUE(mirel::SameExtension("", ""));
    EXPECT_FALSE(mirel::SameExtension(".jpg", ".jpeg"));
    // The comparison trims nothing itself: with a blank left on one side, the two differ.
    EXPECT_FALSE(mirel::SameExtension(".bmp ", ".bmp"));
}
