/*
 * Provides the two job files. DiskJobFile wraps a stdio stream that OpenJobFile opens for output.
 * JobInputCopy::Take reads the whole input into memory once and then serves page reads from that
 * copy. Take works in this order: open, stamp, test hook, lease, read (twice when there is no
 * lease), second stamp, release, close. Its refusal is chosen only after the close, with InUse
 * first, then an error, then Changed.
 */
#include "programmer/core/JobFile.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "programmer/core/JobFilePlatform.h"

namespace kemrup {

using namespace jobfile;

namespace {

// Reads the file from its start into buf, as far as buf or the file goes;
// got is the count read. Returns 0, or the errno of a read that failed.
int ReadWhole(std::FILE* F, std::vector<std::uint8_t>& Buf, std::size_t& Got) {
    // errno is cleared so that an fseek or fread that fails without setting it is reported as EIO.
    // The loop goes on after short reads until the buffer is full or fread returns 0; at the end
    // of the file it returns 0 with Got below the buffer's size.
    Got = 0;
    errno = 0;
    if (std::fseek(F, 0, SEEK_SET) != 0) return errno != 0 ? errno : EIO;
    while (Got < Buf.size()) {
        const std::size_t n = std::fread(Buf.data() + Got, 1, Buf.size() - Got, F);
        Got += n;
        if (n == 0) {
            if (std::ferror(F) != 0) return errno != 0 ? errno : EIO;
            break;
        }
    }
    return 0;
}

}  // namespace

// The destructor's close result is lost; callers that need to know it call Close first.
DiskJobFile::~DiskJobFile() { Close(); }

std::unique_ptr<DiskJobFile> DiskJobFile::Create(const std::string& Path, JobFileRefusal* Refusal) {
    std::FILE* f = OpenJobFile(Path, JobFileUse::Output, Refusal);
    if (f == nullptr) return nullptr;
    return std::unique_ptr<DiskJobFile>(new DiskJobFile(f));
}

// A short count without the stream's error flag means the end of the file; only a set error flag
// gives -1.
long DiskJobFile::Read(std::uint8_t* Buf, std::size_t N) {
    if (f_ == nullptr) return -1;
    const std::size_t got = std::fread(Buf, 1, N, f_);
    if (got < N && std::ferror(f_) != 0) return -1;
    return static_cast<long>(got);
}

bool DiskJobFile::Write(const std::uint8_t* Buf, std::size_t N) {
    if (f_ == nullptr) return false;
    return std::fwrite(Buf, 1, N, f_) == N;
}

// f_ is cleared even when fclose fails, so a second Close, including the destructor's, returns
// true and does nothing.
bool DiskJobFile::Close() {
    if (f_ == nullptr) return true;
    const bool ok = std::fclose(f_) == 0;
    f_ = nullptr;
    return ok;
}

std::unique_ptr<JobInputCopy> JobInputCopy::Take(const std::string& Path, JobFileRefusal* Refusal,
                                                 const JobInputSeams& Seams) {
    std::FILE* f = OpenJobFile(Path, JobFileUse::Input, Refusal);
    if (f == nullptr) return nullptr;
    // The buffer holds exactly IMAGE_SIZE bytes, so ReadWhole stops there and any longer file is
    // cut at that point.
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
        if (Seams.midRead) Seams.midRead();
        // The noLease seam takes the same path as a system that offers no lease: two reads that
        // must agree.
        const Lease lease = Seams.noLease ? Lease::Unavailable : TakeReadLease(f);
        if (lease == Lease::Refused) {
            inUse = true;
        } else {
            error = ReadWhole(f, bytes, got);
            if (error == 0 && Seams.afterRead) Seams.afterRead();
            if (error == 0 && lease == Lease::Unavailable) {
                // Nothing keeps writers out: a second read must find the same bytes.
                std::vector<std::uint8_t> again(bytes.size());
                std::size_t gotAgain = 0;
                error = ReadWhole(f, again, gotAgain);
                // Only the first got bytes are compared, after the counts match; for a 1000-byte
                // file the buffer's remaining zeros are ignored.
                sameTwice = gotAgain == got &&
                            std::equal(again.begin(), again.begin() + static_cast<std::ptrdiff_t>(got), bytes.begin());
            }
            errno = 0;
            // The second stamp is taken while the lease is still held, so a writer that waited on
            // the lease cannot slip in between the read and this stamp.
            if (error == 0 && !StampOf(f, after)) error = errno != 0 ? errno : EIO;
            if (lease == Lease::Held) ReleaseLease(f);
        }
    }
    // The stream is closed on every path before any refusal is returned, so nothing leaves the
    // file open.
    std::fclose(f);
    if (inUse) {
        Refuse(Refusal, JobFileProblem::InUse);
        return nullptr;
    }
    if (error != 0) {
        RefuseWithError(Refusal, error);
        return nullptr;
    }
    if (!(before == after) || !sameTwice) {
        Refuse(Refusal, JobFileProblem::Changed);
        return nullptr;
    }
    // The copy is trimmed to the bytes actually read; a 1000-byte file yields 1000 bytes, and the
    // job pads its last page.
    bytes.resize(got);
    return std::make_unique<JobInputCopy>(std::move(bytes));
}

long JobInputCopy::Read(std::uint8_t* Buf, std::size_t N) {
    // Reads stop at the copy's end: for 1000 bytes, page reads of 528 return 528, then 472, then
    // 0.
    const std::size_t k = std::min(N, bytes_.size() - pos_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), k, Buf);
    pos_ += k;
    return static_cast<long>(k);
}

// The error_code form never throws; a path that cannot be checked counts as absent, and status
// follows a symbolic link to its target.
bool JobFileExists(const std::string& Path) {
    std::error_code ec;
    const auto st = std::filesystem::status(Path, ec);
    return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

}  // namespace kemrup
