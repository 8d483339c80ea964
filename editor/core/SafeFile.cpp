#include "editor/core/SafeFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace vorlak {

namespace {

constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

// The most symbolic links followed for one name, as the system follows them when it opens a file.
constexpr int kMaxLinkHops = 40;

// The file that a path finally names, following its symbolic links the way opening it for writing
// would (a relative link from the link's own folder, a chain to its end, a link to a file that is
// not there yet to the name it would be created under), so that a save through a link writes the
// file it points to and the link stays. False for a loop or a chain too long to follow.
bool ResolveTarget(const std::string& Path, std::string& Target) {
    std::filesystem::path current(Path);
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            Target = current.string();
            return true;
        }
        std::error_code ec;
        const auto next = std::filesystem::read_symlink(current, ec);
        if (ec) return false;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return false;
}

// Whether a file carries extended attributes (an access control list among them), given the
// result of listing them (listxattr with no buffer). A file system without them gives none; where
// they cannot be listed, the file counts as carrying some.
bool CarriesAttributes(ssize_t ListSize) { return ListSize > 0 || (ListSize < 0 && errno != ENOTSUP); }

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

// Writes all of Bytes from offset At; returns 0 or the errno of the failure.
int WriteAll(int Fd, std::span<const std::uint8_t> Bytes, off_t At = 0) {
    std::size_t done = 0;
    while (done < Bytes.size()) {
        ssize_t n = ::pwrite(Fd, Bytes.data() + done, Bytes.size() - done, At + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;  // a write that takes nothing more: the disk is full
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Makes a new temporary file with the permissions Mode in Folder; -1 when none can be made there.
int CreateTempFile(const std::string& Folder, mode_t Mode, std::string& TempPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = Folder + "/.vorlak-" + RandomSuffix() + ".tmp";
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
        if (fd >= 0) {
            TempPath = temp;
            return fd;
        }
        if (errno != EEXIST) break;
    }
    return -1;
}

int SyncFile(int Fd) { return ::fsync(Fd) == 0 ? 0 : errno; }

// Writes Bytes over the file open as Fd and cuts it to their length; returns 0 or the errno of the
// failure. Room for the new content is reserved, or the part beyond the old end written and
// flushed, before any old byte is overwritten, so that a disk without room for it fails with the
// file's bytes and length as they were. A failure after that leaves the file at its old length.
int WriteInPlace(int Fd, std::span<const std::uint8_t> Bytes) {
    struct stat st {};
    if (::fstat(Fd, &st) != 0) return errno;
    const off_t oldSize = st.st_size;
    const auto newSize = static_cast<off_t>(Bytes.size());
    int error = 0;
    // Also fills holes in the part to be overwritten. A file system that cannot reserve room
    // learns of the new length from the tail's write below.
    if (newSize > 0 && ::fallocate(Fd, 0, 0, newSize) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) error = errno;
    if (error == 0 && newSize > oldSize) {
        error = WriteAll(Fd, Bytes.subspan(static_cast<std::size_t>(oldSize)), oldSize);
        if (error == 0) error = SyncFile(Fd);
    }
    if (error == 0) error = WriteAll(Fd, Bytes.first(static_cast<std::size_t>(std::min(oldSize, newSize))));
    if (error == 0) error = SyncFile(Fd);
    if (error == 0 && ::ftruncate(Fd, newSize) != 0) error = errno;
    if (error == 0) error = SyncFile(Fd);
    if (error != 0 && ::ftruncate(Fd, oldSize) == 0) ::fsync(Fd);
    return error;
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
    if (Path.empty() || !ResolveTarget(Path, target_)) return false;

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

    // The temporary file that is to replace an existing one is open to its owner alone until it
    // has that file's permissions, so that it never gives more than the old file gave.
    int fd = CreateTempFile(FolderOf(target_), exists ? 0600 : 0666, tempPath_);
    if (fd >= 0 && exists) {
        // The rename would make the file a new one: other hard links would keep the old content,
        // the owner and group would become those of the temporary file (which also shows the
        // group that a folder with the set-group-ID bit gives its new files), and extended
        // attributes would be lost (an access control list) or gained (from the folder's default
        // list).
        struct stat temp {};
        const bool sameFile = st.st_nlink == 1 && ::fstat(fd, &temp) == 0 && temp.st_uid == st.st_uid &&
                              temp.st_gid == st.st_gid && !CarriesAttributes(::flistxattr(fd, nullptr, 0)) &&
                              !CarriesAttributes(::listxattr(target_.c_str(), nullptr, 0));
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
    int error = inPlace_ ? WriteInPlace(fd_, Bytes) : WriteAll(fd_, Bytes);
    if (!inPlace_ && error == 0) error = SyncFile(fd_);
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
