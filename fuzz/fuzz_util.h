// A fuzz input as the library's source: the readers take the bytes where they are.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "vexaro/vexaro.h"

class FuzzSource {
public:
    FuzzSource(const std::uint8_t* data, std::size_t size) : source_(PicOpenMemory(data, size)) {
        if (!source_) std::abort();
    }
    ~FuzzSource() { PicCloseSource(source_); }
    FuzzSource(const FuzzSource&) = delete;
    FuzzSource& operator=(const FuzzSource&) = delete;
    PicSource* get() const { return source_; }

private:
    PicSource* source_;
};
