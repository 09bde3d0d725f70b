// A recording's file: created so that nothing already there is lost, and each line flushed
// as it is written, so that a crash loses nothing before it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "script/recorder.h"

namespace quorvax::script {

namespace {

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class FileSink final : public LineSink {
public:
    FileSink(std::FILE* file, std::string path, bool created)
        : file_(file), path_(std::move(path)), created_(created) {}
    ~FileSink() override {
        if (file_ != nullptr && std::fclose(file_) != 0) fail();
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void write(std::string_view line) override {
        if (!error_.empty() || file_ == nullptr) return;
        // A file --force lets us replace is emptied only when the game's first line comes.
        if (!emptied_) {
            emptied_ = true;
            struct stat info {};
            if (!created_ && ::fstat(::fileno(file_), &info) == 0 && S_ISREG(info.st_mode) &&
                ::ftruncate(::fileno(file_), 0) != 0) {
                fail();
                return;
            }
        }
        if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() ||
            std::fputc('\n', file_) < 0 || std::fflush(file_) != 0)
            fail();
    }
    const std::string& error() const override { return error_; }
    void discard() override {
        if (file_ == nullptr) return;
        std::fclose(file_);
        file_ = nullptr;
        if (created_) ::unlink(path_.c_str());
    }

private:
    void fail() {
        if (error_.empty()) error_ = "cannot write \"" + path_ + "\": " + std::strerror(errno);
    }

    std::FILE* file_;
    std::string path_;
    bool created_;  // the file did not exist before
    bool emptied_ = false;
    std::string error_;
};

}  // namespace

std::unique_ptr<Recorder> Recorder::create(const std::string& path, bool overwrite,
                                           std::string& error) {
    const auto refuse = [&](const std::string& why) {
        error = why;
        return nullptr;
    };
    // O_EXCL: fails when the file exists, so nothing already there is lost, and tells a file
    // this program made from one it was let replace.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const bool created = fd >= 0;
    if (!created && errno == EEXIST) {
        if (is_directory(path)) return refuse("\"" + path + "\" is a directory");
        if (!overwrite) return refuse("\"" + path + "\" already exists (--force replaces it)");
        // Not emptied yet: a game that never starts leaves the file as it was.
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return refuse("cannot replace \"" + path + "\": " + std::strerror(errno));
    } else if (!created) {
        return refuse("cannot create \"" + path + "\": " + std::strerror(errno));
    }
    std::FILE* file = ::fdopen(fd, "w");  // "w" on a descriptor truncates nothing
    if (file == nullptr) {
        const int why = errno;
        ::close(fd);
        if (created) ::unlink(path.c_str());
        return refuse("cannot create \"" + path + "\": " + std::strerror(why));
    }
    return std::make_unique<Recorder>(std::make_unique<FileSink>(file, path, created));
}

}  // namespace quorvax::script
