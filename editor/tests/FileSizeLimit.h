#pragma once
// Lowers the process's file-size limit for the scope of the object, so that a
// write past the limit is cut short (EFBIG) the way a full disk cuts it short.
// With IgnoreSignal false the signal such a write raises (SIGXFSZ) is left as
// the program set it, so that a test sees what the program itself does.
#include <sys/resource.h>

#include <csignal>

namespace vorlak::testing {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t Limit, bool IgnoreSignal = true) : ignoreSignal_(IgnoreSignal) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        if (ignoreSignal_) oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = Limit;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        if (ignoreSignal_) std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
    bool ignoreSignal_;
    void (*oldHandler_)(int) = nullptr;
};

}  // namespace vorlak::testing
