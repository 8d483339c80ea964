#include "programmer/core/ChipJob.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#endif

#include "programmer/core/TxRxSPI.h"

namespace kemrup {

PageAddress PageAddressBytes(int page) {
    const auto p = static_cast<unsigned>(page);
    return {{static_cast<std::uint8_t>(p >> 6), static_cast<std::uint8_t>((p << 2) & 0xFF), 0x00}};
}

// ---------------------------------------------------------------------------
// The job file on disk.

namespace {

#ifdef _WIN32
using StatRecord = struct _stat64;
int StatPath(const std::string& path, StatRecord& st) { return _stat64(path.c_str(), &st); }
int StatOpen(std::FILE* f, StatRecord& st) { return _fstat64(_fileno(f), &st); }
bool IsRegular(const StatRecord& st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }
#else
using StatRecord = struct stat;
int StatPath(const std::string& path, StatRecord& st) { return ::stat(path.c_str(), &st); }
int StatOpen(std::FILE* f, StatRecord& st) { return ::fstat(::fileno(f), &st); }
bool IsRegular(const StatRecord& st) { return S_ISREG(st.st_mode); }
#endif

std::string ErrnoText(int code) { return std::generic_category().message(code); }

void SetReason(std::string* reason, const std::string& text) {
    if (reason != nullptr) *reason = text;
}

enum class JobFileUse { Output, Input };

// Opens the job file without ever waiting on it. A FIFO or a device can hold
// an open or a read until some other program comes along, so anything but a
// regular file is refused: by its name before it is opened, and once more
// after the open (which never blocks) in case the name changed in between.
// The output is created when missing and emptied once it has passed. Returns
// null with the reason in *reason.
std::FILE* OpenJobFile(const std::string& path, JobFileUse use, std::string* reason) {
    const bool output = use == JobFileUse::Output;
    StatRecord st{};
    if (StatPath(path, st) == 0 && !IsRegular(st)) {
        SetReason(reason, JOB_FILE_NOT_REGULAR);
        return nullptr;
    }
    errno = 0;
#ifdef _WIN32
    // Nothing here blocks an open: the plain one.
    std::FILE* f = std::fopen(path.c_str(), output ? "wb" : "rb");
    if (f == nullptr) {
        SetReason(reason, ErrnoText(errno != 0 ? errno : ENOENT));
        return nullptr;
    }
#else
    const int fd =
        ::open(path.c_str(), (output ? O_WRONLY | O_CREAT : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        SetReason(reason, ErrnoText(errno));
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, output ? "wb" : "rb");
    if (f == nullptr) {
        SetReason(reason, ErrnoText(errno));
        ::close(fd);
        return nullptr;
    }
#endif
    if (StatOpen(f, st) != 0 || !IsRegular(st)) {
        SetReason(reason, JOB_FILE_NOT_REGULAR);
        std::fclose(f);
        return nullptr;
    }
#ifndef _WIN32
    // A regular file: reads and writes go the usual, blocking way from here.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (output && ::ftruncate(fd, 0) != 0) {
        SetReason(reason, ErrnoText(errno));
        std::fclose(f);
        return nullptr;
    }
#endif
    if (output) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

// What tells that an open file changed: its size, modification time and
// change time, as finely as the system keeps them.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changed = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

bool StampOf(std::FILE* f, FileStamp& stamp) {
    StatRecord st{};
    if (StatOpen(f, st) != 0) return false;
    stamp.size = st.st_size;
#ifdef _WIN32
    stamp.modified = st.st_mtime;
    stamp.changed = st.st_ctime;
#else
    stamp.modified = st.st_mtim.tv_sec;
    stamp.modifiedNs = st.st_mtim.tv_nsec;
    stamp.changed = st.st_ctim.tv_sec;
    stamp.changedNs = st.st_ctim.tv_nsec;
#endif
    return true;
}

// Reads the file from its start into buf, as far as buf or the file goes;
// got is the count read. Returns 0, or the errno of a read that failed.
int ReadWhole(std::FILE* f, std::vector<std::uint8_t>& buf, std::size_t& got) {
    got = 0;
    errno = 0;
    if (std::fseek(f, 0, SEEK_SET) != 0) return errno != 0 ? errno : EIO;
    while (got < buf.size()) {
        const std::size_t n = std::fread(buf.data() + got, 1, buf.size() - got, f);
        got += n;
        if (n == 0) {
            if (std::ferror(f) != 0) return errno != 0 ? errno : EIO;
            break;
        }
    }
    return 0;
}

// A read lease keeps every writer out while the input is copied: it is
// refused while any program has the file open for writing, and a program
// that opens the file for writing meanwhile waits until it is released.
enum class Lease {
    Held,
    Refused,      // the file is open for writing somewhere
    Unavailable,  // no lease here: not the owner, a file system without them, not Linux
};

#ifdef __linux__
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

Lease TakeReadLease(std::FILE* f) {
    const int fd = ::fileno(f);
    const int signal = LeaseBreakSignal();
    if (signal == 0 || ::fcntl(fd, F_SETSIG, signal) != 0) return Lease::Unavailable;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return Lease::Held;
    return errno == EAGAIN ? Lease::Refused : Lease::Unavailable;
}

void ReleaseLease(std::FILE* f) { ::fcntl(::fileno(f), F_SETLEASE, F_UNLCK); }
#else
Lease TakeReadLease(std::FILE*) { return Lease::Unavailable; }
void ReleaseLease(std::FILE*) {}
#endif

}  // namespace

DiskJobFile::~DiskJobFile() { Close(); }

std::unique_ptr<DiskJobFile> DiskJobFile::Create(const std::string& path, std::string* reason) {
    std::FILE* f = OpenJobFile(path, JobFileUse::Output, reason);
    if (f == nullptr) return nullptr;
    return std::unique_ptr<DiskJobFile>(new DiskJobFile(f));
}

long DiskJobFile::Read(std::uint8_t* buf, std::size_t n) {
    if (f_ == nullptr) return -1;
    const std::size_t got = std::fread(buf, 1, n, f_);
    if (got < n && std::ferror(f_) != 0) return -1;
    return static_cast<long>(got);
}

bool DiskJobFile::Write(const std::uint8_t* buf, std::size_t n) {
    if (f_ == nullptr) return false;
    return std::fwrite(buf, 1, n, f_) == n;
}

bool DiskJobFile::Close() {
    if (f_ == nullptr) return true;
    const bool ok = std::fclose(f_) == 0;
    f_ = nullptr;
    return ok;
}

std::unique_ptr<JobInputCopy> JobInputCopy::Take(const std::string& path, std::string* reason,
                                                 const JobInputSeams& seams) {
    std::FILE* f = OpenJobFile(path, JobFileUse::Input, reason);
    if (f == nullptr) return nullptr;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(IMAGE_SIZE));
    std::size_t got = 0;
    int error = 0;
    bool inUse = false;
    bool sameTwice = true;
    FileStamp before;
    FileStamp after;
    errno = 0;
    if (!StampOf(f, before)) {
        error = errno != 0 ? errno : EIO;
    } else {
        if (seams.midRead) seams.midRead();
        const Lease lease = seams.noLease ? Lease::Unavailable : TakeReadLease(f);
        if (lease == Lease::Refused) {
            inUse = true;
        } else {
            error = ReadWhole(f, bytes, got);
            if (error == 0 && seams.afterRead) seams.afterRead();
            if (error == 0 && lease == Lease::Unavailable) {
                // Nothing keeps writers out: a second read must find the same bytes.
                std::vector<std::uint8_t> again(bytes.size());
                std::size_t gotAgain = 0;
                error = ReadWhole(f, again, gotAgain);
                sameTwice = gotAgain == got &&
                            std::equal(again.begin(), again.begin() + static_cast<std::ptrdiff_t>(got), bytes.begin());
            }
            errno = 0;
            if (error == 0 && !StampOf(f, after)) error = errno != 0 ? errno : EIO;
            if (lease == Lease::Held) ReleaseLease(f);
        }
    }
    std::fclose(f);
    if (inUse) {
        SetReason(reason, JOB_FILE_IN_USE);
        return nullptr;
    }
    if (error != 0) {
        SetReason(reason, ErrnoText(error));
        return nullptr;
    }
    if (!(before == after) || !sameTwice) {
        SetReason(reason, JOB_FILE_CHANGED);
        return nullptr;
    }
    bytes.resize(got);
    return std::make_unique<JobInputCopy>(std::move(bytes));
}

long JobInputCopy::Read(std::uint8_t* buf, std::size_t n) {
    const std::size_t k = std::min(n, bytes_.size() - pos_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), k, buf);
    pos_ += k;
    return static_cast<long>(k);
}

bool JobFileExists(const std::string& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

// ---------------------------------------------------------------------------
// The chip commands.

namespace {

// Raises CS, ending a command; returns the clock reading taken just before.
std::uint64_t EndCommand(PortSystem& system) {
    const std::uint64_t t = system.TickMs();
    SetCS(true);
    return t;
}

enum class Ready {
    Yes,        // the ready line is high
    NeverBusy,  // it was high at once after a command that must make the chip busy
    TimedOut,   // it stayed low for the whole time limit
};

// Polls the ready line until it is high or the time limit has passed,
// counted from commandEndMs, the clock just before CS rose at the end of the
// command. With expectBusy, a line that never read busy means that no chip
// answered (the ready line is pulled up on the cable and reads high without
// a chip), unless the clock moved on before the first poll: a worker that
// lost the processor right after the command may find the operation already
// done, and the next command will tell.
Ready WaitReady(PortSystem& system, bool expectBusy, std::uint64_t commandEndMs) {
    bool sawBusy = false;
    for (;;) {
        const bool ready = GetRDY();
        const std::uint64_t now = system.TickMs();
        if (ready) {
            if (!expectBusy || sawBusy || now != commandEndMs) return Ready::Yes;
            return Ready::NeverBusy;
        }
        sawBusy = true;
        if (now - commandEndMs >= READY_TIMEOUT_MS) return Ready::TimedOut;
    }
}

// The caller has set CS low. Raises CS at the end and returns the clock
// reading taken just before.
std::uint64_t SendPageCommand(std::uint8_t opcode, int page, PortSystem& system) {
    const PageAddress a = PageAddressBytes(page);
    TxByte(opcode);
    TxByte(a.b[0]);
    TxByte(a.b[1]);
    TxByte(a.b[2]);
    return EndCommand(system);
}

JobOutcome ReadPage(int page, std::uint8_t* buf, JobFile& file, PortSystem& system) {
    SetCS(false);
    std::uint64_t end = SendPageCommand(CMD_PAGE_TO_BUFFER1, page, system);
    if (WaitReady(system, true, end) != Ready::Yes) return JobOutcome::ChipNotReady;

    SetCS(false);
    TxByte(CMD_BUFFER1_READ);
    for (int i = 0; i < 4; ++i) TxByte(0x00);
    for (std::size_t i = 0; i < PAGE_SIZE; ++i) buf[i] = RxByte();
    const bool written = file.Write(buf, PAGE_SIZE);
    end = EndCommand(system);
    if (!written) return JobOutcome::FileWriteError;
    if (WaitReady(system, false, end) != Ready::Yes) return JobOutcome::ChipNotReady;
    return JobOutcome::Complete;
}

JobOutcome WritePage(int page, std::uint8_t* buf, JobFile& file, PortSystem& system) {
    const long n = file.Read(buf, PAGE_SIZE);
    if (n < 0) return JobOutcome::FileReadError;
    const auto count = static_cast<std::size_t>(n);
    const bool blank = std::all_of(buf, buf + count, [](std::uint8_t b) { return b == 0xFF; });

    if (blank) {
        SetCS(false);
        const std::uint64_t end = SendPageCommand(CMD_PAGE_ERASE, page, system);
        return WaitReady(system, true, end) == Ready::Yes ? JobOutcome::Complete : JobOutcome::ChipNotReady;
    }

    std::fill(buf + count, buf + PAGE_SIZE, std::uint8_t{0xFF});
    SetCS(false);
    TxByte(CMD_BUFFER1_WRITE);
    for (int i = 0; i < 3; ++i) TxByte(0x00);
    for (std::size_t i = 0; i < PAGE_SIZE; ++i) TxByte(buf[i]);
    std::uint64_t end = EndCommand(system);
    if (WaitReady(system, false, end) != Ready::Yes) return JobOutcome::ChipNotReady;

    SetCS(false);
    end = SendPageCommand(CMD_BUFFER1_TO_PAGE, page, system);
    return WaitReady(system, true, end) == Ready::Yes ? JobOutcome::Complete : JobOutcome::ChipNotReady;
}

}  // namespace

JobEnd RunChipJob(std::uint8_t workMode, JobFile& file, std::atomic<bool>& stopFlag, PortSystem& system,
                  const JobReports& reports) {
    JobEnd end;
    end.workMode = workMode;

    if (reports.progress) reports.progress(0);
    PowerOn();
    system.Sleep(POWER_UP_DELAY_MS);
    if (reports.maximum) reports.maximum(PAGE_COUNT - 1);

    std::uint8_t buf[PAGE_SIZE];
    for (int p = 0; p < PAGE_COUNT; ++p) {
        if ((reports.terminated && reports.terminated()) || stopFlag.load()) {
            end.outcome = JobOutcome::Stopped;
            break;
        }
        if (reports.page) reports.page(p);
        const JobOutcome r =
            workMode == WORK_MODE_READ ? ReadPage(p, buf, file, system) : WritePage(p, buf, file, system);
        if (r != JobOutcome::Complete) {
            end.outcome = r;
            break;
        }
        end.pagesDone = p + 1;
    }

    // The end steps, whatever ended the job.
    const bool closed = file.Close();
    if (!closed && workMode == WORK_MODE_READ &&
        (end.outcome == JobOutcome::Complete || end.outcome == JobOutcome::Stopped)) {
        end.outcome = JobOutcome::FileWriteError;
    }
    PowerOff();
    if (reports.end) reports.end(end);
    stopFlag.store(false);
    return end;
}

}  // namespace kemrup
