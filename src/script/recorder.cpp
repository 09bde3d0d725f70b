#include "script/recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "script/script.h"
#include "script/state_dump.h"

namespace quorvax::script {

namespace {

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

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
    return std::unique_ptr<Recorder>(new Recorder(file, path, created));
}

Recorder::~Recorder() {
    if (file_ != nullptr && std::fclose(file_) != 0 && error_.empty())
        error_ = "cannot write \"" + path_ + "\": " + std::strerror(errno);
}

void Recorder::discard() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
    if (created_) ::unlink(path_.c_str());
}

void Recorder::line(const std::string& text) {
    if (!error_.empty() || file_ == nullptr) return;
    if (std::fputs(text.c_str(), file_) < 0 || std::fputc('\n', file_) < 0 ||
        std::fflush(file_) != 0)
        error_ = "cannot write \"" + path_ + "\": " + std::strerror(errno);
}

void Recorder::begin(const std::string& program, std::int32_t floor, std::uint64_t seed) {
    // A file --force lets us replace is emptied only now that the game starts.
    struct stat info {};
    if (!created_ && ::fstat(::fileno(file_), &info) == 0 && S_ISREG(info.st_mode) &&
        ::ftruncate(::fileno(file_), 0) != 0) {
        error_ = "cannot write \"" + path_ + "\": " + std::strerror(errno);
        return;
    }
    line("# " + program + ": a recorded game; quorvax-replay plays it and checks its end");
    line("floor " + std::to_string(floor));
    line("rng seed " + std::to_string(seed));
}

void Recorder::wait_until(std::int64_t t) {
    // A day on the title screen is one day of virtual time; a wait line holds at most that.
    for_each_wait(t - last_t_, [this](std::int64_t part) { line(script_line(Input::wait(part))); });
    last_t_ = t;
}

void Recorder::input(std::int64_t t, const Input& input) {
    wait_until(t);
    line(script_line(input));
}

void Recorder::end(const Game& game) {
    wait_until(game.now());
    line("# The state when the recording ended: the floor and each timer's due time, then the");
    line("# whole state as a dump.");
    line(expect_clock_line(game));
    line("expect state " + dump_json(game));
}

std::string expect_clock_line(const Game& game) {
    const Snapshot s = game.snapshot();
    std::string text = "expect clock " + std::to_string(s.floor);
    for (std::int64_t due : s.due) text += " " + std::to_string(due);
    return text;
}

}  // namespace quorvax::script
