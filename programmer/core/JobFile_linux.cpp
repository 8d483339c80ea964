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

std::FILE* OpenJobFile(const std::string& Path, JobFileUse Use, JobFileRefusal* Refusal) {
    const bool output = Use == JobFileUse::Output;
    struct stat st {};
    if (::stat(Path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        Refuse(Refusal, JobFileProblem::NotRegular);
        return nullptr;
    }
    const int fd =
        ::open(Path.c_str(), (output ? O_WRONLY | O_CREAT : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        RefuseWithError(Refusal, errno);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, output ? "wb" : "rb");
    if (f == nullptr) {
        RefuseWithError(Refusal, errno);
        ::close(fd);
        return nullptr;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Refuse(Refusal, JobFileProblem::NotRegular);
        std::fclose(f);
        return nullptr;
    }
    // A regular file: reads and writes go the usual, blocking way from here.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (output && ::ftruncate(fd, 0) != 0) {
        RefuseWithError(Refusal, errno);
        std::fclose(f);
        return nullptr;
    }
    if (output) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

bool StampOf(std::FILE* F, FileStamp& Stamp) {
    struct stat st {};
    if (::fstat(::fileno(F), &st) != 0) return false;
    Stamp.size = st.st_size;
    Stamp.modified = st.st_mtim.tv_sec;
    Stamp.modifiedNs = st.st_mtim.tv_nsec;
    Stamp.changed = st.st_ctim.tv_sec;
    Stamp.changedNs = st.st_ctim.tv_nsec;
    return true;
}

Lease TakeReadLease(std::FILE* F) {
    const int fd = ::fileno(F);
    const int signal = LeaseBreakSignal();
    if (signal == 0 || ::fcntl(fd, F_SETSIG, signal) != 0) return Lease::Unavailable;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return Lease::Held;
    return errno == EAGAIN ? Lease::Refused : Lease::Unavailable;
}

void ReleaseLease(std::FILE* F) { ::fcntl(::fileno(F), F_SETLEASE, F_UNLCK); }

}  // namespace kemrup::jobfile
