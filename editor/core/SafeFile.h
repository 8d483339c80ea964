#pragma once
// File access of the editor: opening an existing file for reading (refused before anything is
// read when it is missing, read-only or locked) and writing a whole file so that a failed write
// never destroys the file it was meant to replace (temporary file in the same folder, flushed to
// disk, then renamed over the target). Where the rename would change what the file is, or no
// temporary file can be made, the existing file is written in place instead.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorlak {

// How a file operation ended. The window words each outcome; the core only names it.
enum class TFileStatus {
    Ok,
    CannotOpen,     // the file could not be opened before any read
    CannotCreate,   // the file could not be created before any write
    BadFormat,      // the content was refused (set by callers that check it)
    ReadBeyondEnd,  // the file ended before all the bytes asked for had been read
    DiskFull,       // a write found the disk full
    IoError,        // any other read or write that failed once the file was open
};

struct TFileResult {
    TFileStatus status = TFileStatus::Ok;
    std::string systemError;  // IoError and DiskFull: the system's text of the error (strerror); else empty

    bool Ok() const { return status == TFileStatus::Ok; }
    static TFileResult Failure(TFileStatus Status, std::string_view SystemError = {}) {
        return {Status, std::string(SystemError)};
    }
};

// The result of a read or write that failed with errno Error: DiskFull for a full disk, IoError
// otherwise, both with the system's text of Error.
TFileResult IoFailure(int Error);

// An existing file opened for reading and writing, other programs being free to use it meanwhile.
class TExistingFile {
  public:
    TExistingFile() = default;
    ~TExistingFile();
    TExistingFile(const TExistingFile&) = delete;
    TExistingFile& operator=(const TExistingFile&) = delete;

    // False (nothing read) when the name is no regular file, the file is marked read-only (it
    // has no write permission bit), cannot be opened for reading and writing, or another program
    // holds an exclusive lock on it.
    bool Open(const std::string& Path);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    std::int64_t Size() const;
    // Reads exactly Buffer.size() bytes from Offset; a file that ends earlier gives ReadBeyondEnd.
    TFileResult ReadAt(std::int64_t Offset, std::span<std::uint8_t> Buffer) const;

  private:
    int fd_ = -1;
};

// Two steps, so that a caller can change its data between creating the file and writing it.
class TSafeFileWriter {
  public:
    TSafeFileWriter() = default;
    ~TSafeFileWriter();  // removes the temporary file of a write that was not committed
    TSafeFileWriter(const TSafeFileWriter&) = delete;
    TSafeFileWriter& operator=(const TSafeFileWriter&) = delete;

    // Creates the temporary file beside Path; a Path that is a symbolic link stands for the file
    // it points to (followed to the end of a chain, relative links from their own folder), which
    // need not exist yet, and the link stays. An existing file is opened to be written in place
    // instead when no temporary file can be made in its folder, when it has more than one hard
    // link, when its owner or group differ from those of a new file there, or when it or a new
    // file there carries extended attributes (an access control list). False when neither can be
    // done, when Path names something that is not a regular file or a loop of links, and when an
    // existing file at Path is marked read-only (has no write permission bit) or cannot be
    // written by this user. Path itself is not changed.
    bool Create(const std::string& Path);
    // Writes all of Bytes, flushes them to disk and renames the temporary file over Path. On any
    // failure the temporary file is removed and Path is left as it was. In place: first makes the
    // file as long as Bytes (reserving the room, or writing the part beyond its old end), and
    // only then writes Bytes over its start, flushes them and cuts the file to their length. A
    // disk without room for Bytes thus leaves the file's bytes and length as they were; a later
    // failure leaves it at its old length, its start possibly holding part of the new bytes.
    TFileResult Commit(std::span<const std::uint8_t> Bytes);

  private:
    void Discard();

    std::string target_;
    std::string tempPath_;
    int fd_ = -1;
    bool inPlace_ = false;  // Fd is the target itself
};

// Replaces (or creates) the file Path with Bytes: TSafeFileWriter's Create, then Commit.
TFileResult WriteFileSafely(const std::string& Path, std::span<const std::uint8_t> Bytes);

}  // namespace vorlak
