#include "editor/core/Project.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

#include "editor/core/WorkImage.h"

namespace vorlak {

namespace {

// Project bytes in memory, read as TExistingFile::ReadAt reads a file.
class TMemorySource {
  public:
    explicit TMemorySource(std::span<const std::uint8_t> Bytes) : bytes_(Bytes) {}
    TFileResult ReadAt(std::int64_t Offset, std::span<std::uint8_t> Buffer) const {
        const auto at = static_cast<std::size_t>(Offset);
        if (at > bytes_.size() || Buffer.size() > bytes_.size() - at) {
            return TFileResult::Failure(TFileStatus::ReadBeyondEnd);
        }
        if (!Buffer.empty()) std::memcpy(Buffer.data(), bytes_.data() + at, Buffer.size());
        return {};
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

// Sources whose read either takes every byte asked for or fails before it writes any: a file can
// fail halfway, memory cannot.
template <class TSource>
constexpr bool kWholeOrNothing = false;
template <>
constexpr bool kWholeOrNothing<TMemorySource> = true;

// The signature check and the whole read, through the work image where a read can fail halfway.
template <class TSource>
TFileResult ReadProject(const TSource& Source, TFlashImage& Image) {
    std::array<std::uint8_t, SIGNATURE.size()> signature{};
    if (auto r = Source.ReadAt(SIGNATURE_OFFSET, signature); !r.Ok()) return r;
    if (!IsSignature(signature)) return TFileResult::Failure(TFileStatus::BadFormat);

    if constexpr (kWholeOrNothing<TSource>) {
        // A read that cannot fail halfway goes straight into the image.
        return Source.ReadAt(0, Image);
    } else {
        TWorkImage work;
        if (auto r = Source.ReadAt(0, *work); !r.Ok()) return r;
        Image = *work;
        return {};
    }
}

}  // namespace

TFileResult ReadProjectFile(const std::string& Path, TFlashImage& Image) {
    TExistingFile file;
    if (!file.Open(Path)) return TFileResult::Failure(TFileStatus::CannotOpen);
    return ReadProject(file, Image);
}

TFileResult ReadProjectBytes(std::span<const std::uint8_t> Bytes, TFlashImage& Image) {
    return ReadProject(TMemorySource(Bytes), Image);
}

TFileResult SaveProjectFile(const std::string& Path, TFlashImage& Image, std::string_view FreeText) {
    TSafeFileWriter writer;
    if (!writer.Create(Path)) return TFileResult::Failure(TFileStatus::CannotCreate);
    StrToPaddedChars(FreeTextField(Image), FreeText);
    return writer.Commit(Image);
}

std::optional<TFileIdentity> IdentityOfFile(const std::string& Path) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) return std::nullopt;
    return TFileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool FileHoldsImage(const std::string& Path, const TFlashImage& Image) {
    std::ifstream in(Path, std::ios::binary);
    if (!in) return false;
    TWorkImage work;
    in.read(reinterpret_cast<char*>(work->data()), static_cast<std::streamsize>(work->size()));
    return in.gcount() == static_cast<std::streamsize>(work->size()) && *work == Image;
}

std::string FreeTextForEdit(const TFlashImage& Image) { return CutAtZero(CharsToTrimmedStr(FreeTextField(Image))); }

}  // namespace vorlak
