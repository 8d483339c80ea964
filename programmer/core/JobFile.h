#pragma once
// The chip jobs' file: the read job's output, created or emptied, and the
// write job's input, copied into memory at the start. Either is opened
// without ever waiting on it and must be a regular file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kemrup {

// One chip page, one page-sized record of the raw chip image file.
inline constexpr std::size_t PAGE_SIZE = 528;
inline constexpr int PAGE_COUNT = 4096;
inline constexpr std::uint64_t IMAGE_SIZE = PAGE_SIZE * PAGE_COUNT;  // 2,162,688

// The job file as the job sees it: plain reads or appends of one page, and a
// close. Tests put their own in its place to make a read or write fail.
class JobFile {
  public:
    virtual ~JobFile() = default;
    // Reads up to n bytes. Returns the count read (0 at the end of the file),
    // or -1 when the read failed.
    virtual long Read(std::uint8_t* Buf, std::size_t N) = 0;
    // Appends n bytes. False unless all of them were written.
    virtual bool Write(const std::uint8_t* Buf, std::size_t N) = 0;
    // Closes the file. False when the data could not be stored. Closing twice
    // does nothing the second time.
    virtual bool Close() = 0;
};

// Why a job file was refused; the window words it.
enum class JobFileProblem {
    NotRegular,   // a FIFO, a device, a folder: anything but a regular file
    Changed,      // the input changed while it was read
    InUse,        // the input is open for writing in some program
    SystemError,  // the system refused or failed: errorCode tells why
};

struct JobFileRefusal {
    JobFileProblem problem = JobFileProblem::SystemError;
    int errorCode = 0;  // the errno value of a SystemError
};

// A JobFile over a file of the file system, written without buffering so that
// a failing write (a full disk) shows at the write that fails.
class DiskJobFile : public JobFile {
  public:
    ~DiskJobFile() override;
    // The read job's file: a new file, or the existing regular file emptied.
    // It never waits: the file is opened without blocking, and anything but a
    // regular file (a FIFO, a device, a folder) is refused before it is
    // emptied. Returns null when it is refused or cannot be created, with the
    // reason in *refusal.
    static std::unique_ptr<DiskJobFile> Create(const std::string& Path, JobFileRefusal* Refusal = nullptr);

    long Read(std::uint8_t* Buf, std::size_t N) override;
    bool Write(const std::uint8_t* Buf, std::size_t N) override;
    bool Close() override;

  private:
    explicit DiskJobFile(std::FILE* F) : f_(F) {}
    std::FILE* f_;
};

// Hooks for tests into JobInputCopy::Take.
struct JobInputSeams {
    // Runs between the first look at the file and the read (tests change the file there).
    std::function<void()> midRead;
    // Takes the copy the way it is taken where no lease can be had.
    bool noLease = false;
    // Runs once the file has been read: while the lease is still held, or
    // before the second read where there is none.
    std::function<void()> afterRead;
};

// The write job's input as it was when the job started: the file's first
// IMAGE_SIZE bytes (a longer file is used that far, a shorter one ends early
// and the job pads its last page with 0xFF), read into memory at once, so
// that a file changed while the job runs cannot reach the chip half old and
// half new. The job reads it back page by page; those reads never fail.
class JobInputCopy : public JobFile {
  public:
    explicit JobInputCopy(std::vector<std::uint8_t> Bytes) : bytes_(std::move(Bytes)) {}

    // Reads the file at path, opened without blocking; it must be a regular
    // file, and the copy is one whole version of it. On Linux a read lease
    // is held while it is read: a file that some program has open for
    // writing is refused (InUse), and a program that opens it for
    // writing meanwhile waits until the copy is read. Where no lease can be
    // had (not the file's owner, a file system without leases, Windows) the
    // file is read twice and both reads must agree. Either way its size,
    // modification time and change time are taken before and after the
    // reads and must agree too (Changed). Returns null when the
    // file cannot be opened or read, is not a regular file, is being written
    // or changed while it was read, with the reason in *refusal.
    static std::unique_ptr<JobInputCopy> Take(const std::string& Path, JobFileRefusal* Refusal = nullptr,
                                              const JobInputSeams& Seams = {});

    long Read(std::uint8_t* Buf, std::size_t N) override;
    bool Write(const std::uint8_t*, std::size_t) override { return false; }
    bool Close() override { return true; }

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// True when a file (not a folder) of that name exists.
bool JobFileExists(const std::string& Path);

}  // namespace kemrup
