#include "editor/core/Project.h"

#include <array>
#include <memory>

namespace vorlak {

TFileResult ReadProjectFile(const std::string& Path, TFlashImage& Image) {
    TExistingFile file;
    if (!file.Open(Path)) return TFileResult::Failure(TFileStatus::CannotOpen, CANNOT_OPEN_TEXT);

    std::array<std::uint8_t, SIGNATURE.size()> signature{};
    if (auto r = file.ReadAt(SIGNATURE_OFFSET, signature); !r.Ok()) return r;
    if (!IsSignature(signature)) return TFileResult::Failure(TFileStatus::BadFormat, BAD_FORMAT_TEXT);

    auto buffer = std::make_unique<TFlashImage>();
    if (auto r = file.ReadAt(0, *buffer); !r.Ok()) return r;
    file.Close();
    Image = *buffer;
    return {};
}

TFileResult SaveProjectFile(const std::string& Path, TFlashImage& Image, std::string_view FreeText) {
    TSafeFileWriter writer;
    if (!writer.Create(Path)) return TFileResult::Failure(TFileStatus::CannotCreate, CANNOT_CREATE_TEXT);
    StrToPaddedChars(FreeTextField(Image), FreeText);
    return writer.Commit(Image);
}

std::string CutAtZero(std::string Text) {
    if (auto zero = Text.find('\0'); zero != std::string::npos) Text.resize(zero);
    return Text;
}

std::string FreeTextForEdit(const TFlashImage& Image) { return CutAtZero(CharsToTrimmedStr(FreeTextField(Image))); }

}  // namespace vorlak
