#pragma once
// The sound import: a raw sound file converted block by block into a fragment of the chip image,
// and the change of a fragment's description alone.
//
// The add/change dialog calls these in the order of its OK handler:
//   1. no file named: add mode refuses (TImportOutcome::NoFile); change mode calls ChangeDescription.
//   2. Desc := ImportDescription(edit text, file name).
//   3. OpenSoundFile(name); nullptr -> TImportOutcome::CannotOpen.
//   4. CheckImport(...): used space, stored size, fit test and the refusals of a change.
//   5. (add mode) the window appends and selects the new row; the slot is the row behind it.
//   6. RunImport(...): placement, data move, entry, description, conversion. All or nothing: the
//      image is only replaced when every page has been converted.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "editor/core/FlashImage.h"
#include "editor/core/SafeFile.h"

namespace vorlak {

// Sample width of the raw input: 8-bit unsigned or 16-bit signed little-endian.
enum class TSampleWidth { Bits8, Bits16 };

// A sequential input opened for the import. Failures carry the system's error text.
class SoundReader {
  public:
    virtual ~SoundReader() = default;
    // Whole size of the input in bytes.
    virtual bool GetSize(std::uint64_t& Size, std::string& Error) = 0;
    // Reads up to Count bytes at the current position; Got < Count only at the end of the input.
    virtual bool Read(std::uint8_t* Buf, std::size_t Count, std::size_t& Got, std::string& Error) = 0;
};

// A file opened for reading and writing (shared), the way the editor opens every file it reads.
class FileSoundReader : public SoundReader {
  public:
    // False when the file cannot be opened (see TExistingFile::Open).
    bool Open(const std::string& Path) { return file_.Open(Path); }

    bool GetSize(std::uint64_t& Size, std::string& Error) override;
    bool Read(std::uint8_t* Buf, std::size_t Count, std::size_t& Got, std::string& Error) override;

  private:
    TExistingFile file_;
    std::int64_t pos_ = 0;
};

// Opens an existing regular file for reading and writing. nullptr for an empty name, a missing
// file, a folder, a file that cannot be opened for writing, a file marked read-only (no write
// permission bit at all) and a file another program holds locked.
std::unique_ptr<SoundReader> OpenSoundFile(const std::string& Path);

enum class TImportOutcome {
    Done,         // finished; the window sets ProjectModified and closes the dialog
    NoFile,       // add mode without a file name
    CannotOpen,   // the file cannot be opened
    TooLarge,     // the stored size does not fit into the free space
    NoSoundData,  // change mode: the new stored size is 0
    BadLayout,    // change mode: the directory would make the change write outside its place
    FileError,    // reading the file failed: File tells how
};

struct TImportResult {
    TImportOutcome outcome = TImportOutcome::Done;
    // FileError: ReadBeyondEnd for an input that ended before the stored size was reached,
    // otherwise IoError with the reader's error text.
    TFileResult file;

    bool Ok() const { return outcome == TImportOutcome::Done; }
};

struct TImportRequest {
    bool addMode = true;
    int slot = 0;  // the fragment's slot (list row - 1); in add mode only RunImport reads it
    TMsgFormat format = mfPCM22050;
    TSampleWidth width = TSampleWidth::Bits8;
    std::string description;  // UTF-8; written padded or cut to DESC_LEN characters
};

// Bytes of the fragment: the file size, halved for 16-bit input, halved again for ADPCM.
std::uint64_t StoredSize(std::uint64_t FileSize, TMsgFormat Format, TSampleWidth Width);

// The edit's text with the characters 0x00..0x20 removed at both ends.
std::string TrimDescription(std::string_view Text);
// The file's own name without its folders.
std::string FileNameOnly(const std::string& Path);
// The description an import stores: the trimmed text, or the file's own name when that is empty.
std::string ImportDescription(std::string_view Text, const std::string& Path);

// A change without a file: the slot's description := the trimmed text (21 spaces when empty);
// the entry and the data stay. False (nothing written) for a slot outside 0..99.
bool ChangeDescription(TFlashImage& Image, int Slot, std::string_view Text);

// The checks before the window touches anything: the input's size, the fit test, and in change
// mode a new stored size of 0 and a directory that would make the change write outside the pages
// it may use or harm another fragment. Reads nothing of the input but its size.
TImportResult CheckImport(const TFlashImage& Image, const TImportRequest& Request, SoundReader& In);

// The import into Request.Slot, reading the input from its current position (a freshly opened
// file). Repeats CheckImport's checks, then works on a copy of the image that replaces Image only
// when the whole conversion succeeded. A read that fails, or that ends before the stored size is
// reached, leaves Image as it was and gives FileError.
TImportResult RunImport(TFlashImage& Image, const TImportRequest& Request, SoundReader& In);

}  // namespace vorlak
