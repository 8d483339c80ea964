// The job file on Windows.
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#include "programmer/core/JobFile.h"
#include "programmer/core/JobFilePlatform.h"

namespace kemrup::jobfile {

namespace {

bool IsRegular(const struct _stat64& st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }

}  // namespace

std::FILE* OpenJobFile(const std::string& path, JobFileUse use, JobFileRefusal* refusal) {
    const bool output = use == JobFileUse::Output;
    struct _stat64 st {};
    if (_stat64(path.c_str(), &st) == 0 && !IsRegular(st)) {
        Refuse(refusal, JobFileProblem::NotRegular);
        return nullptr;
    }
    errno = 0;
    // Nothing here blocks an open: the plain one.
    std::FILE* f = std::fopen(path.c_str(), output ? "wb" : "rb");
    if (f == nullptr) {
        RefuseWithError(refusal, errno != 0 ? errno : ENOENT);
        return nullptr;
    }
    if (_fstat64(_fileno(f), &st) != 0 || !IsRegular(st)) {
        Refuse(refusal, JobFileProblem::NotRegular);
        std::fclose(f);
        return nullptr;
    }
    if (output) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

bool StampOf(std::FILE* f, FileStamp& stamp) {
    struct _stat64 st {};
    if (_fstat64(_fileno(f), &st) != 0) return false;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtime;
    stamp.changed = st.st_ctime;
    return true;
}

// No leases here: the input is read twice.
Lease TakeReadLease(std::FILE*) { return Lease::Unavailable; }
void ReleaseLease(std::FILE*) {}

}  // namespace kemrup::jobfile
