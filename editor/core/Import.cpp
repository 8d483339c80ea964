#include "editor/core/Import.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "editor/core/ADPCM.h"
#include "editor/core/WorkImage.h"

namespace vorlak {

namespace {

// Work buffers of the conversion.
constexpr int kInBufSize = 2112;
constexpr int kOutBufSize = PAGE_SIZE;

constexpr int kLastPage = PAGE_COUNT - 1;

TImportResult Refusal(TImportOutcome Outcome) { return TImportResult{Outcome, {}}; }

// A read of the input that failed, with the reader's text.
TImportResult FileErrorResult(const std::string& Error) {
    return TImportResult{TImportOutcome::FileError, TFileResult::Failure(TFileStatus::IoError, Error)};
}

// The input ended before the stored size was reached.
TImportResult ReadBeyondEndResult() {
    return TImportResult{TImportOutcome::FileError, TFileResult::Failure(TFileStatus::ReadBeyondEnd)};
}

// Half-open page range [First, Last).
struct TPageRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    bool Overlaps(const TPageRange& Other) const {
        return first < last && Other.first < Other.last && first < Other.last && Other.first < last;
    }
};

// Where the import puts its data and how the fragments behind a changed one move.
struct TImportPlan {
    std::uint64_t stored = 0;
    int pages = 0;      // ceil(Stored / 528)
    int startPage = 0;  // S
    bool move = false;  // change mode with a following fragment: its start pages shift by -Delta
    int next = 0;       // N, start page of the following slot
    int delta = 0;      // d
};

// The change's move, checked so that it writes only pages 5..4095 and carries every other
// fragment intact: the ones behind the changed one (the slots whose start pages it updates) move
// as a whole and stay inside the image; every other fragment lies clear of the pages written.
bool PlanChange(const TFlashImage& Image, int Slot, TImportPlan& Plan) {
    const int p = ReadMsgEntry(Image, Slot).StartPage();
    if (p < HEADER_PAGES || p > kLastPage) return false;
    if (p + Plan.pages > PAGE_COUNT) return false;
    Plan.startPage = p;

    const bool hasNext = Slot < MSG_SLOTS - 1 && ReadMsgEntry(Image, Slot + 1).StartPage() != 0;
    int runEnd = Slot + 1;  // slots Slot+1 .. runEnd-1 get their start pages updated
    if (hasNext) {
        const int n = ReadMsgEntry(Image, Slot + 1).StartPage();
        if (n < p || n > kLastPage) return false;
        const int d = (n - p) - Plan.pages;
        if (d < 0 && n - d > kLastPage) return false;
        Plan.next = n;
        Plan.delta = d;
        Plan.move = true;
        while (runEnd < MSG_SLOTS && ReadMsgEntry(Image, runEnd).StartPage() != 0) ++runEnd;
    }

    const TPageRange newData{p, p + Plan.pages};
    TPageRange moved{};  // pages the data move writes
    if (Plan.move && Plan.delta > 0) moved = {Plan.next - Plan.delta, PAGE_COUNT - Plan.delta};
    if (Plan.move && Plan.delta < 0) moved = {Plan.next - Plan.delta, PAGE_COUNT};

    for (int j = 0; j < MSG_SLOTS; ++j) {
        if (j == Slot) continue;
        const TMsgEntry e = ReadMsgEntry(Image, j);
        const std::int64_t s = e.StartPage();
        const std::int64_t pages = PagesFor(e.Length());
        if (Plan.move && j > Slot && j < runEnd) {
            if (s < Plan.next) return false;  // its start page would move, its data not
            const std::int64_t ns = s - Plan.delta;
            if (ns > kLastPage || ns + pages > PAGE_COUNT) return false;  // pushed off the top
        } else if (s != 0 && pages > 0) {
            const TPageRange own{s, s + pages};
            if (own.Overlaps(moved) || own.Overlaps(newData)) return false;
        }
    }
    return true;
}

// Fit test and, in change mode, the change's own refusals. Fills Plan on success.
TImportResult Check(const TFlashImage& Image, const TImportRequest& Request, SoundReader& In, TImportPlan& Plan) {
    std::uint64_t fileSize = 0;
    std::string error;
    if (!In.GetSize(fileSize, error)) return FileErrorResult(error);

    const std::uint64_t stored = StoredSize(fileSize, Request.format, Request.width);
    // More than the whole data area never fits (and would not pass as a signed size).
    if (stored > std::uint64_t{DATA_SIZE} || !FragmentFits(Image, static_cast<std::int64_t>(stored))) {
        return Refusal(TImportOutcome::TooLarge);
    }
    Plan.stored = stored;
    Plan.pages = static_cast<int>(PagesFor(static_cast<std::int64_t>(stored)));

    if (Request.addMode) {
        Plan.startPage = NewFragmentStartPage(Image);
        return {};
    }
    if (stored == 0) return Refusal(TImportOutcome::NoSoundData);
    if (Request.slot < 0 || Request.slot >= MSG_SLOTS || !PlanChange(Image, Request.slot, Plan)) {
        return Refusal(TImportOutcome::BadLayout);
    }
    return {};
}

void MoveFollowingFragments(TFlashImage& Image, int Slot, const TImportPlan& Plan) {
    if (!Plan.move) return;
    const std::size_t from = static_cast<std::size_t>(Plan.next) * PAGE_SIZE;
    if (Plan.delta > 0) {
        // Downwards in ascending order; the top Delta pages keep their bytes.
        const std::size_t shift = static_cast<std::size_t>(Plan.delta) * PAGE_SIZE;
        std::memmove(Image.data() + from - shift, Image.data() + from, IMAGE_SIZE - from);
    } else if (Plan.delta < 0) {
        // Upwards in descending order; the top |Delta| pages are given up.
        const std::size_t shift = static_cast<std::size_t>(-Plan.delta) * PAGE_SIZE;
        std::memmove(Image.data() + from + shift, Image.data() + from, IMAGE_SIZE - shift - from);
    }
    for (int j = Slot + 1; j < MSG_SLOTS; ++j) {
        TMsgEntry e = ReadMsgEntry(Image, j);
        if (e.StartPage() == 0) break;
        e.SetStartPage(e.StartPage() - Plan.delta);
        WriteMsgEntry(Image, j, e);
    }
}

// Converts the input page by page into the pages from Plan.StartPage on.
TImportResult Convert(TFlashImage& Image, std::uint8_t Row, TSampleWidth Width, const TImportPlan& Plan,
                      SoundReader& In) {
    std::array<std::uint8_t, kInBufSize> InBuf{};
    std::array<std::uint8_t, kOutBufSize> OutBuf{};
    const bool adpcm = GetMsgFormat(Image, Row) == mfADPCM11025;
    const bool wide = Width == TSampleWidth::Bits16;
    const std::size_t inPerOut = (wide ? 2 : 1) * (adpcm ? 2 : 1);

    std::uint64_t left = Plan.stored;
    for (int k = 0; k < Plan.pages; ++k) {
        const std::size_t produce = static_cast<std::size_t>(std::min<std::uint64_t>(left, PAGE_SIZE));
        const std::size_t want = produce * inPerOut;
        std::uint8_t* block = (!adpcm && !wide) ? OutBuf.data() : InBuf.data();
        std::size_t got = 0;
        std::string error;
        if (!In.Read(block, want, got, error)) return FileErrorResult(error);
        if (got < want) return ReadBeyondEndResult();

        if (!adpcm && wide) {
            for (std::size_t i = 0; i < produce; ++i) OutBuf[i] = static_cast<std::uint8_t>(InBuf[2 * i + 1] + 128);
        } else if (adpcm) {
            // The editor's coder state runs on from page to page.
            if (wide)
                ADPCMState().EncodePairs16(InBuf.data(), produce, OutBuf.data());
            else
                ADPCMState().EncodePairs8(InBuf.data(), produce, OutBuf.data());
        }

        std::uint8_t* page = Image.data() + static_cast<std::size_t>(Plan.startPage + k) * PAGE_SIZE;
        std::fill(page, page + PAGE_SIZE, std::uint8_t{0});
        std::copy(OutBuf.begin(), OutBuf.begin() + static_cast<std::ptrdiff_t>(produce), page);
        left -= produce;
    }
    return {};
}

// Copies the header pages and the bytes [From, To) of the data area.
void CopyRanges(const TFlashImage& Source, TFlashImage& Target, std::size_t From, std::size_t To) {
    std::memcpy(Target.data(), Source.data(), DATA_OFFSET);
    if (From < To) std::memcpy(Target.data() + From, Source.data() + From, To - From);
}

}  // namespace

bool FileSoundReader::GetSize(std::uint64_t& Size, std::string& Error) {
    const std::int64_t size = file_.Size();
    if (size < 0) {
        Error = std::strerror(errno);
        return false;
    }
    Size = static_cast<std::uint64_t>(size);
    return true;
}

bool FileSoundReader::Read(std::uint8_t* Buf, std::size_t Count, std::size_t& Got, std::string& Error) {
    Got = 0;
    const TFileResult r = file_.ReadAt(pos_, std::span<std::uint8_t>(Buf, Count));
    if (!r.Ok()) {
        if (r.status == TFileStatus::ReadBeyondEnd) return true;  // the file ends inside this block
        Error = r.systemError;
        return false;
    }
    Got = Count;
    pos_ += static_cast<std::int64_t>(Count);
    return true;
}

std::unique_ptr<SoundReader> OpenSoundFile(const std::string& Path) {
    auto reader = std::make_unique<FileSoundReader>();
    if (!reader->Open(Path)) return nullptr;
    return reader;
}

std::uint64_t StoredSize(std::uint64_t FileSize, TMsgFormat Format, TSampleWidth Width) {
    std::uint64_t size = FileSize;
    if (Width == TSampleWidth::Bits16) size /= 2;
    if (Format == mfADPCM11025) size /= 2;
    return size;
}

std::string TrimDescription(std::string_view Text) {
    auto blank = [](char C) { return static_cast<unsigned char>(C) <= 0x20; };
    std::size_t first = 0;
    std::size_t last = Text.size();
    while (first < last && blank(Text[first])) ++first;
    while (last > first && blank(Text[last - 1])) --last;
    return std::string(Text.substr(first, last - first));
}

std::string FileNameOnly(const std::string& Path) { return std::filesystem::path(Path).filename().string(); }

std::string ImportDescription(std::string_view Text, const std::string& Path) {
    std::string desc = TrimDescription(Text);
    if (desc.empty()) desc = FileNameOnly(Path);
    return desc;
}

bool ChangeDescription(TFlashImage& Image, int Slot, std::string_view Text) {
    if (Slot < 0 || Slot >= MSG_SLOTS) return false;
    StrToPaddedChars(DescriptionField(Image, Slot), TrimDescription(Text));
    return true;
}

TImportResult CheckImport(const TFlashImage& Image, const TImportRequest& Request, SoundReader& In) {
    TImportPlan plan;
    return Check(Image, Request, In, plan);
}

TImportResult RunImport(TFlashImage& Image, const TImportRequest& Request, SoundReader& In) {
    TImportPlan plan;
    TImportResult result = Check(Image, Request, In, plan);
    if (!result.Ok()) return result;
    if (Request.slot < 0 || Request.slot >= MSG_SLOTS || plan.startPage + plan.pages > PAGE_COUNT) {
        return Refusal(TImportOutcome::BadLayout);
    }

    // The import changes the header and the pages from its start page up to the end of its data,
    // or with a data move up to the end of the image. Only those are copied into the work image
    // and back; the move and the conversion read nothing else.
    const std::size_t from = static_cast<std::size_t>(plan.startPage) * PAGE_SIZE;
    const std::size_t to = plan.move ? IMAGE_SIZE : static_cast<std::size_t>(plan.startPage + plan.pages) * PAGE_SIZE;
    TWorkImage work;
    CopyRanges(Image, *work, from, to);
    if (!Request.addMode) MoveFollowingFragments(*work, Request.slot, plan);

    TMsgEntry entry;
    entry.PageFmt = static_cast<std::uint16_t>(plan.startPage);  // Format 0 for the moment
    entry.SetLength(static_cast<std::uint32_t>(plan.stored));
    WriteMsgEntry(*work, Request.slot, entry);
    const auto row = static_cast<std::uint8_t>(Request.slot + 1);
    SetMsgFormat(*work, row, Request.format);
    StrToPaddedChars(DescriptionField(*work, Request.slot), Request.description);

    ADPCMReset();
    result = Convert(*work, row, Request.width, plan, In);
    if (!result.Ok()) return result;
    CopyRanges(*work, Image, from, to);
    return result;
}

}  // namespace vorlak
