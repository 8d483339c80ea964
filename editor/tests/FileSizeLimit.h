#pragma once
// Lowers the process's file-size limit for the scope of the object, so that a
// write past the limit is cut short (EFBIG) the way a full disk cuts it short.
#include <sys/resource.h>

#include <csignal>

namespace vorlak::testing {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t Limit) {
        ::getrlimit(RLIMIT_FSIZE, &Old);
        OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = Old;
        lim.rlim_cur = Limit;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &Old);
        std::signal(SIGXFSZ, OldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit Old{};
    void (*OldHandler)(int) = nullptr;
};

}  // namespace vorlak::testing
