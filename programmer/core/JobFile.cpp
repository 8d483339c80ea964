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

}  // namespace

DiskJobFile::~DiskJobFile() { Close(); }

std::unique_ptr<DiskJobFile> DiskJobFile::Create(const std::string& path, JobFileRefusal* refusal) {
    std::FILE* f = OpenJobFile(path, JobFileUse::Output, refusal);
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

std::unique_ptr<JobInputCopy> JobInputCopy::Take(const std::string& path, JobFileRefusal* refusal,
                                                 const JobInputSeams& seams) {
    std::FILE* f = OpenJobFile(path, JobFileUse::Input, refusal);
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
        Refuse(refusal, JobFileProblem::InUse);
        return nullptr;
    }
    if (error != 0) {
        RefuseWithError(refusal, error);
        return nullptr;
    }
    if (!(before == after) || !sameTwice) {
        Refuse(refusal, JobFileProblem::Changed);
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

}  // namespace kemrup
