#include "hiding/load_scope.h"

#include <sys/stat.h>

#include "image/rgb_image.h"

namespace mirel {

namespace {

thread_local ImageLoadScope* currentScope = nullptr;

// What identifies one version of a file.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

bool StampOf(const std::string& path, FileStamp& stamp) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    return true;
}

}  // namespace

struct ImageLoadScope::Entry {
    std::string path;
    FileStamp stamp;
    bool stamped = false;
    PicError result = 0;
    CRgbImage image;
};

ImageLoadScope::ImageLoadScope() noexcept : outer_(currentScope) { currentScope = this; }

ImageLoadScope::~ImageLoadScope() { currentScope = outer_; }

ImageLoadScope* ImageLoadScope::Current() noexcept { return currentScope; }

PicError ImageLoadScope::Load(const std::string& path, CRgbImage*& image) {
    image = nullptr;
    FileStamp stamp;
    // A file that cannot even be looked at is never taken as unchanged.
    const bool stamped = StampOf(path, stamp);
    if (!stamped || !entry_ || !entry_->stamped || entry_->path != path || !(entry_->stamp == stamp)) {
        // Drop the old picture first: only one big picture at a time.
        entry_.reset();
        entry_ = std::make_unique<Entry>();
        entry_->path = path;
        entry_->stamp = stamp;
        entry_->stamped = stamped;
        entry_->result = entry_->image.Load(path);
        ++fileLoads_;
    }
    if (entry_->result == 0) image = &entry_->image;
    return entry_->result;
}

}  // namespace mirel
