// One hostile file through a reader and its size query: no block, the expected error, the outs
// zeroed, and not a word on standard error.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vexaro/vexaro.h"

namespace vexarotest {

using Reader = PicHandle (*)(const char*, std::uint32_t*, std::uint32_t*) noexcept;
using SizeQuery = bool (*)(const char*, std::uint32_t*, std::uint32_t*) noexcept;

inline void ExpectRefusedQuietly(Reader read, SizeQuery size, const std::string& path, PicError error,
                                 bool sizeRefused) {
    testing::internal::CaptureStderr();
    std::uint32_t w = 7, h = 7;
    PicHandle block = read(path.c_str(), &w, &h);
    const PicError readError = PicGetLastError();
    std::uint32_t dw = 0, dh = 0;
    const bool dims = size(path.c_str(), &dw, &dh);
    const PicError dimsError = PicGetLastError();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(block, nullptr);
    PicBlockFree(block);
    EXPECT_EQ(readError, error);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(dims, !sizeRefused);
    if (sizeRefused) {
        EXPECT_EQ(dimsError, error);
    }
}

}  // namespace vexarotest
