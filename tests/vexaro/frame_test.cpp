/*
 * Pins down the library's basic contracts: the exact error texts, the life of a memory block, and
 * the last-error value. Blocks go through allocation, locking, unlocking and freeing, with the
 * lock count checked in between. The last error is set by one call, read back through
 * PicGetLastError, and kept separately for each thread, which a second thread confirms.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "vexaro/vexaro.h"

// The comparison is exact, so correcting a spelling such as "Invlaid" in the library makes this
// test fail.
TEST(ErrorTexts, QuotedTextsIncludingMisspellings) {
    const struct {
        PicError code;
        const char* text;
    } cases[] = {
        {0, "No error"},
        {1, "Out of memory"},
        {4, "Unable to write to file"},
        {6, "Invlaid BMP file"},
        {7, "BMP RLE not supported"},
        {14, "Operation Cancelled"},
        {20, "Invlaid TIFF image"},
        {21, "TIFF / LZW is not supported"},
        {28, "Image is not of the requested bit-depth"},
        {60, "Not a valid image file"},
        {61, "Picture too large"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(PicErrorText(c.code), nullptr) << c.code;
        EXPECT_STREQ(PicErrorText(c.code), c.text) << c.code;
    }
}

TEST(ErrorTexts, EveryCodeFrom0To28HasATextAndOthersHaveNone) {
    for (PicError code = 0; code <= 28; ++code) EXPECT_NE(PicErrorText(code), nullptr) << code;
    // 29 follows the unbroken range 0 to 28, while 59 and 62 enclose the separate codes 60 and 61,
    // so a lookup that is off by one shows here.
    for (PicError code : {-1, 29, 59, 62, 1000}) EXPECT_EQ(PicErrorText(code), nullptr) << code;
}

TEST(Blocks, AllocateZeroFilledAndCountLocks) {
    PicHandle block = PicBlockAlloc(1000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(PicBlockSize(block), 1000u);
    auto* bytes = static_cast<unsigned char*>(PicBlockLock(block));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(PicBlockLock(block), bytes);  // the address is stable across locks
    EXPECT_EQ(PicBlockLockCount(block), 2u);
    EXPECT_TRUE(PicBlockUnlock(block));   // one lock left
    EXPECT_FALSE(PicBlockUnlock(block));  // now free of locks
    EXPECT_FALSE(PicBlockUnlock(block));  // unlocking an unlocked block stays harmless
    EXPECT_EQ(PicBlockLockCount(block), 0u);
    PicBlockFree(block);
}

// A request too big to meet gives null, but a request for zero bytes gives a real handle of size 0
// that still has to be freed.
TEST(Blocks, NullAndHugeRequests) {
    EXPECT_EQ(PicBlockLock(nullptr), nullptr);
    EXPECT_FALSE(PicBlockUnlock(nullptr));
    EXPECT_EQ(PicBlockSize(nullptr), 0u);
    PicBlockFree(nullptr);
    EXPECT_EQ(PicBlockAlloc(SIZE_MAX), nullptr);
    PicHandle empty = PicBlockAlloc(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(PicBlockSize(empty), 0u);
    PicBlockFree(empty);
}

TEST(LastError, EachCallLeavesItsOwnResultOnItsOwnThread) {
    std::uint8_t pixels[3] = {};
    EXPECT_FALSE(PicFlipRows(nullptr, 1, 1));
    EXPECT_EQ(PicGetLastError(), 5);
    EXPECT_EQ(PicGetLastError(), 5);  // asking does not change it
    EXPECT_TRUE(PicSwapRedBlue(pixels, 1, 1));
    EXPECT_EQ(PicGetLastError(), 0);  // a success after a failure clears it

    // A failure on another thread is not seen here, and this thread's failure not there.
    EXPECT_FALSE(PicReadBMP8("/nonexistent/x.bmp", nullptr, nullptr, nullptr));
    ASSERT_EQ(PicGetLastError(), 5);
    // Both start at -1, which neither expectation below accepts, so a value the thread failed to
    // store cannot pass.
    PicError seenThere = -1, afterFailureThere = -1;
    std::thread other([&] {
        seenThere = PicGetLastError();
        PicReadBMP("/nonexistent/x.bmp", nullptr, nullptr);
        afterFailureThere = PicGetLastError();
    });
    // The join must come before the checks, because the thread writes these variables through
    // references.
    other.join();
    EXPECT_EQ(seenThere, 0);
    EXPECT_EQ(afterFailureThere, 2);
    EXPECT_EQ(PicGetLastError(), 5);
}
