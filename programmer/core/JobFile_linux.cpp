// The job file on Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "programmer/core/JobFile.h"
#include "programmer/core/JobFilePlatform.h"

namespace kemrup::jobfile {

namespace {

// The kernel tells the holder of a lease that a writer is waiting with a
// signal, SIGIO unless told otherwise, which would end the process. The
// lease is let go as soon as the copy is read, so the signal needs no
// handling: a real-time signal of its own, handled by doing nothing.
void OnLeaseBreak(int, siginfo_t*, void*) {}

int LeaseBreakSignal() {
    static const int signal = [] {
        const int s = SIGRTMIN + 4;
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) != 0) return 0;
        if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) return s;  // dropped: fine too
        // A handler that someone else put there would get our signal.
        if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return 0;
        struct sigaction act {};
        act.sa_sigaction = OnLeaseBreak;
        act.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&act.sa_mask);
        return ::sigaction(s, &act, nullptr) == 0 ? s : 0;
    }();
    return signal;
}

}  // namespace

std::FILE* OpenJobFile(const std::string& path, JobFileUse use, JobFileRefusal* refusal) {
    const bool output = use == JobFileUse::Output;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        Refuse(refusal, JobFileProblem::NotRegular);
        return nullptr;
    }
    const int fd =
        ::open(path.c_str(), (output ? O_WRONLY | O_CREAT : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        RefuseWithError(refusal, errno);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, output ? "wb" : "rb");
    if (f == nullptr) {
        RefuseWithError(refusal, errno);
        ::close(fd);
        return nullptr;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Refuse(refusal, JobFileProblem::NotRegular);
        std::fclose(f);
        return nullptr;
    }
    // A regular file: reads and writes go the usual, blocking way from here.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (output && ::ftruncate(fd, 0) != 0) {
        RefuseWithError(refusal, errno);
        std::fclose(f);
        return nullptr;
    }
    if (output) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

bool StampOf(std::FILE* f, FileStamp& stamp) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) return false;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim.tv_sec;
    stamp.modifiedNs = st.st_mtim.tv_nsec;
    stamp.changed = st.st_ctim.tv_sec;
    stamp.changedNs = st.st_ctim.tv_nsec;
    return true;
}

Lease TakeReadLease(std::FILE* f) {
    const int fd = ::fileno(f);
    const int signal = LeaseBreakSignal();
    if (signal == 0 || ::fcntl(fd, F_SETSIG, signal) != 0) return Lease::Unavailable;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return Lease::Held;
    return errno == EAGAIN ? Lease::Refused : Lease::Unavailable;
}

void ReleaseLease(std::FILE* f) { ::fcntl(::fileno(f), F_SETLEASE, F_UNLCK); }

}  // namespace kemrup::jobfile
