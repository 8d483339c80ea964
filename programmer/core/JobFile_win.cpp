// The job file on Windows.
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#include "programmer/core/JobFile.h"
#include "programmer/core/JobFilePlatform.h"

namespace kemrup::jobfile {

namespace {

bool IsRegular(const struct _stat64& St) { return (St.st_mode & _S_IFMT) == _S_IFREG; }

}  // namespace

std::FILE* OpenJobFile(const std::string& Path, JobFileUse Use, JobFileRefusal* Refusal) {
    const bool output = Use == JobFileUse::Output;
    struct _stat64 st {};
    // A path that cannot be examined, such as a missing output, is let through here; only an
    // existing non-regular entry is refused before the open.
    if (_stat64(Path.c_str(), &st) == 0 && !IsRegular(st)) {
        Refuse(Refusal, JobFileProblem::NotRegular);
        return nullptr;
    }
    errno = 0;
    // Nothing here blocks an open: the plain one.
    std::FILE* f = std::fopen(Path.c_str(), output ? "wb" : "rb");
    if (f == nullptr) {
        // errno is cleared first so that a failed open that sets no code still reports ENOENT
        // rather than a stale value.
        RefuseWithError(Refusal, errno != 0 ? errno : ENOENT);
        return nullptr;
    }
    // Checked again on the open file, in case the path changed after the earlier check.
    if (_fstat64(_fileno(f), &st) != 0 || !IsRegular(st)) {
        Refuse(Refusal, JobFileProblem::NotRegular);
        std::fclose(f);
        return nullptr;
    }
    if (output) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

bool StampOf(std::FILE* F, FileStamp& Stamp) {
    struct _stat64 st {};
    if (_fstat64(_fileno(F), &st) != 0) return false;
    Stamp.size = st.st_size;
    // Whole seconds only: the nanosecond fields of the stamp stay 0 on this platform.
    Stamp.modified = st.st_mtime;
    Stamp.changed = st.st_ctime;
    return true;
}

// No leases here: the input is read twice.
Lease TakeReadLease(std::FILE*) { return Lease::Unavailable; }
void ReleaseLease(std::FILE*) {}

}  // namespace kemrup::jobfile
