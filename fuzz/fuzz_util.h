// The library reads files by path: a fuzz input goes to a private temporary file first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

class FuzzInputFile {
public:
    FuzzInputFile(const std::uint8_t* data, std::size_t size, const char* suffix = "") {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/mirel-fuzz-" + std::to_string(getpid()) + suffix;
        if (FILE* f = std::fopen(path_.c_str(), "wb")) {
            if (size) std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
    }
    ~FuzzInputFile() { std::remove(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};
