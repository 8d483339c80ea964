#pragma once
// Files that are not plain files on a disk with room, for the job file tests:
// a FIFO whose far end is opened by a watchdog if nothing else has ended the
// watch in time. (The limit on the size of the files that the process writes
// is tests/support/FileSizeLimit.h.)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kemrup::testing {

// A FIFO at path for code that must never wait on one. Should that code block
// in an open of the FIFO, the watchdog opens (and closes again) the far end
// after kPatience, and then every kAgain until the watch ends, which lets each
// such open return: the test then fails on Fired() instead of hanging.
class FifoGuard {
  public:
    explicit FifoGuard(std::string Path) : path_(std::move(Path)) {
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
        watchdog_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            for (auto patience = kPatience; !wake_.wait_for(lock, patience, [this] { return done_; });
                 patience = kAgain) {
                fired_ = true;
                lock.unlock();
                const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
                lock.lock();
            }
        });
    }
    ~FifoGuard() {
        Finish();
        ::unlink(path_.c_str());
    }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    bool Made() const { return made_; }
    const std::string& Path() const { return path_; }
    // Ends the watch. True when the watchdog had to open the far end.
    bool Fired() {
        Finish();
        return fired_;
    }
    // The path is still a FIFO (nothing replaced it with a file).
    bool StillFifo() const {
        struct stat st {};
        return ::lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    }

  private:
    static constexpr std::chrono::milliseconds kPatience{20000};
    static constexpr std::chrono::milliseconds kAgain{500};

    void Finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
    }

    std::string path_;
    bool made_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool fired_ = false;
    std::thread watchdog_;
};

}  // namespace kemrup::testing
