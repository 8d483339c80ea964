#include "editor/core/SafeFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace vorlak {

namespace {

constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

// The file that a path finally names, following symbolic links, so that a save through a link
// replaces the file it points to and not the link.
std::string ResolveTarget(const std::string& Path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(Path, ec)) {
        auto resolved = std::filesystem::weakly_canonical(Path, ec);
        if (!ec) return resolved.string();
    }
    return Path;
}

std::string FolderOf(const std::string& Path) {
    auto parent = std::filesystem::path(Path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

std::string RandomSuffix() {
    static std::mt19937_64 gen{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    std::string s;
    auto v = gen();
    for (int k = 0; k < 12; ++k, v >>= 4) s += digits[v & 15];
    return s;
}

// Writes all of Bytes from offset 0; returns 0 or the errno of the failure.
int WriteAll(int Fd, std::span<const std::uint8_t> Bytes) {
    std::size_t done = 0;
    while (done < Bytes.size()) {
        ssize_t n = ::pwrite(Fd, Bytes.data() + done, Bytes.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;  // a write that takes nothing more: the disk is full
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Makes a new temporary file in Folder; -1 when none can be made there.
int CreateTempFile(const std::string& Folder, std::string& TempPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = Folder + "/.vorlak-" + RandomSuffix() + ".tmp";
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            TempPath = temp;
            return fd;
        }
        if (errno != EEXIST) break;
    }
    return -1;
}

void SyncFolder(const std::string& Folder) {
    int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

TFileResult IoFailure(int Error) {
    return TFileResult::Failure(Error == ENOSPC ? TFileStatus::DiskFull : TFileStatus::IoError, std::strerror(Error));
}

// ---- TExistingFile

TExistingFile::~TExistingFile() { Close(); }

void TExistingFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TExistingFile::Open(const std::string& Path) {
    Close();
    if (Path.empty()) return false;
    int fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    // The write permission bits stand for the read-only mark: without them the file is refused
    // even for a user (root) that the system would let write it.
    bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & kAnyWriteBit) != 0;
    // A file that another program holds an exclusive lock on counts as locked. The probe lock is
    // given back at once, so other programs stay free to use the file.
    if (usable) {
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
            usable = false;
        else
            ::flock(fd, LOCK_UN);
    }
    if (!usable) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

std::int64_t TExistingFile::Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

TFileResult TExistingFile::ReadAt(std::int64_t Offset, std::span<std::uint8_t> Buffer) const {
    std::size_t done = 0;
    while (done < Buffer.size()) {
        ssize_t n = ::pread(fd_, Buffer.data() + done, Buffer.size() - done, static_cast<off_t>(Offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return IoFailure(errno);
        }
        if (n == 0) return TFileResult::Failure(TFileStatus::ReadBeyondEnd);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// ---- TSafeFileWriter

TSafeFileWriter::~TSafeFileWriter() { Discard(); }

void TSafeFileWriter::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
    inPlace_ = false;
}

bool TSafeFileWriter::Create(const std::string& Path) {
    Discard();
    if (Path.empty()) return false;
    target_ = ResolveTarget(Path);

    struct stat st {};
    bool exists = false;
    if (::stat(target_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return false;
        // A file marked read-only is protected: it must not be replaced or written.
        if ((st.st_mode & kAnyWriteBit) == 0 || ::access(target_.c_str(), W_OK) != 0) return false;
        exists = true;
    } else if (errno != ENOENT) {
        return false;
    }

    int fd = CreateTempFile(FolderOf(target_), tempPath_);
    if (fd >= 0 && exists) {
        // The rename would make the file a new one: other hard links would keep the old content,
        // and the owner and group would become those of the temporary file (which also shows
        // the group that a folder with the set-group-ID bit gives its new files).
        struct stat temp {};
        const bool sameFile =
            st.st_nlink == 1 && ::fstat(fd, &temp) == 0 && temp.st_uid == st.st_uid && temp.st_gid == st.st_gid;
        if (sameFile) {
            // The new file keeps the permissions of the one it replaces.
            ::fchmod(fd, st.st_mode & 07777);
        } else {
            fd_ = fd;
            Discard();
            fd = -1;
        }
    }
    if (fd >= 0) {
        fd_ = fd;
        return true;
    }
    if (!exists) return false;
    // The existing file written in place, where no temporary file can take its place.
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) return false;
    inPlace_ = true;
    return true;
}

TFileResult TSafeFileWriter::Commit(std::span<const std::uint8_t> Bytes) {
    if (fd_ < 0) return TFileResult::Failure(TFileStatus::CannotCreate);
    int error = WriteAll(fd_, Bytes);
    if (error == 0 && ::fsync(fd_) != 0) error = errno;
    // In place the file is cut to its new length only once the new bytes are on disk, so a
    // failed write leaves it no shorter than it was.
    if (inPlace_ && error == 0 && ::ftruncate(fd_, static_cast<off_t>(Bytes.size())) != 0) error = errno;
    if (inPlace_ && error == 0 && ::fsync(fd_) != 0) error = errno;
    if (error == 0) {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) error = errno;
    }
    if (error == 0 && !inPlace_ && ::rename(tempPath_.c_str(), target_.c_str()) != 0) error = errno;
    if (error != 0) {
        Discard();
        return IoFailure(error);
    }
    tempPath_.clear();
    if (!inPlace_) SyncFolder(FolderOf(target_));
    inPlace_ = false;
    return {};
}

TFileResult WriteFileSafely(const std::string& Path, std::span<const std::uint8_t> Bytes) {
    TSafeFileWriter writer;
    if (!writer.Create(Path)) return TFileResult::Failure(TFileStatus::CannotCreate);
    return writer.Commit(Bytes);
}

}  // namespace vorlak
