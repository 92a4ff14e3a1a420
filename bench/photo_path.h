// Where the benchmarks find the photographs that /work/shared/bench/photos.sh makes: the folder
// MIREL_BENCH_DIR names, else /tmp/mirel-photos.
#pragma once

#include <cstdlib>
#include <string>

namespace mirelbench {

inline std::string PhotoPath(const char* name) {
    const char* dir = std::getenv("MIREL_BENCH_DIR");
    return std::string(dir && *dir ? dir : "/tmp/mirel-photos") + "/" + name;
}

}  // namespace mirelbench
