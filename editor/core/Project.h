#pragma once
// The project file: the whole chip image, byte for byte. Open reads it into a work image
// (WorkImage.h) and hands it over only when it has been read whole; Save writes it through TSafeFileWriter, so
// a failed write leaves the previous file as it was.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "editor/core/FlashImage.h"
#include "editor/core/SafeFile.h"

namespace vorlak {

// Reads the project file Path into Image. Image changes only when the result is Ok:
// - CannotOpen: the file cannot be opened for reading and writing (missing, read-only, locked);
// - ReadBeyondEnd: the file ends before the signature or before IMAGE_SIZE bytes (a file cut
//   short, such as one left by a stopped chip read);
// - BadFormat: the five bytes at SIGNATURE_OFFSET are not exactly "*FDA*".
// Bytes behind the first IMAGE_SIZE of a longer file are ignored.
TFileResult ReadProjectFile(const std::string& Path, TFlashImage& Image);

// The same reading of a project file's bytes held in memory, with the same results but CannotOpen.
TFileResult ReadProjectBytes(std::span<const std::uint8_t> Bytes, TFlashImage& Image);

// Saves Image as the project file Path. Once the file has been created, FreeText is stored into
// the image's free-text field (its first 28 characters, padded with spaces) and the whole image is
// written. CannotCreate leaves the image untouched; IoError leaves the stored free text in the
// image and the previous file at Path whole.
TFileResult SaveProjectFile(const std::string& Path, TFlashImage& Image, std::string_view FreeText);

// What tells one file from another: its device and inode. Two names stand for the same file when
// their identities are equal, as a hard link and the name it was made from do.
struct TFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const TFileIdentity&) const = default;
};

// The identity of the file Path names, following symbolic links; none when there is no such file.
std::optional<TFileIdentity> IdentityOfFile(const std::string& Path);

// Whether the file Path begins with the IMAGE_SIZE bytes of Image (false when it cannot be read or
// is shorter), so that it still holds that image as a project file.
bool FileHoldsImage(const std::string& Path, const TFlashImage& Image);

// The free text as the edit shows it: trailing spaces removed, then cut at the first zero byte
// (a text control ends a string there), so the 28 zero bytes of an empty image show as "".
std::string FreeTextForEdit(const TFlashImage& Image);

}  // namespace vorlak
