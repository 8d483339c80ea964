#pragma once
// What the job file needs from the platform: one implementation per
// platform, JobFile_linux.cpp or JobFile_win.cpp, chosen by the build.
#include <cstdint>
#include <cstdio>
#include <string>

#include "programmer/core/JobFile.h"

namespace kemrup::jobfile {

inline void Refuse(JobFileRefusal* Refusal, JobFileProblem Problem, int ErrorCode = 0) {
    if (Refusal != nullptr) *Refusal = JobFileRefusal{Problem, ErrorCode};
}
inline void RefuseWithError(JobFileRefusal* Refusal, int ErrorCode) {
    Refuse(Refusal, JobFileProblem::SystemError, ErrorCode);
}

enum class JobFileUse { Output, Input };

// Opens the job file without ever waiting on it. A FIFO or a device can hold
// an open or a read until some other program comes along, so anything but a
// regular file is refused: by its name before it is opened, and once more
// after the open (which never blocks) in case the name changed in between.
// The output is created when missing and emptied once it has passed, and is
// written without buffering. Returns null with the reason in *refusal.
std::FILE* OpenJobFile(const std::string& Path, JobFileUse Use, JobFileRefusal* Refusal);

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

bool StampOf(std::FILE* F, FileStamp& Stamp);

// A read lease keeps every writer out while the input is copied: it is
// refused while any program has the file open for writing, and a program
// that opens the file for writing meanwhile waits until it is released.
enum class Lease {
    Held,
    Refused,      // the file is open for writing somewhere
    Unavailable,  // no lease here: not the owner, a file system without them, no leases on this system
};

// Takes a read lease on f, opened for reading only.
Lease TakeReadLease(std::FILE* F);
void ReleaseLease(std::FILE* F);

}  // namespace kemrup::jobfile
