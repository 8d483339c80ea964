#pragma once
// For the tests of both programs: a lowered limit on the size of the files
// that the process writes.
#include <sys/resource.h>

#include <csignal>

namespace test_support {

// While it lives, no file the process writes grows beyond `bytes`: a write
// past the limit fails (EFBIG), as on a full disk. Keep it around the writes
// only: the test's own log may be a file too.
class FileSizeLimit {
  public:
    // Ignore: the limit also ignores SIGXFSZ while it lives, so that the write
    // fails instead of ending the process. Keep: SIGXFSZ is left as the
    // process has it, for code that must see to that itself.
    enum class Signal { Ignore, Keep };

    explicit FileSizeLimit(rlim_t Limit, Signal OnSignal = Signal::Ignore) : signal_(OnSignal) {
        ok_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
        rlimit lower = saved_;
        lower.rlim_cur = Limit;
        if (signal_ == Signal::Ignore) previous_ = std::signal(SIGXFSZ, SIG_IGN);
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        if (signal_ == Signal::Ignore) std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool Ok() const { return ok_; }

  private:
    Signal signal_;
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
    bool ok_ = false;
};

}  // namespace test_support
