#pragma once
// Pieces the editor's fuzz targets share: reading the fuzzer's bytes, building an image from a
// compact input, images kept from one input to the next, a sound input in memory, and the checks
// every operation must pass.
//
// An operation is checked where it may write; everywhere else its image is read-only while it
// runs, so that a stray write faults at once, with the writer's stack (copying and comparing
// whole 2 MB images around every operation took most of a run's time).

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "editor/core/ADPCM.h"
#include "editor/core/FlashImage.h"
#include "editor/core/Import.h"

namespace fuzz {

using namespace vorlak;

// Stops the run with a message; libFuzzer keeps the input that got here.
[[noreturn]] inline void Fail(const char* What, long A = 0, long B = 0) {
    std::fprintf(stderr, "check failed: %s (%ld, %ld)\n", What, A, B);
    std::abort();
}

#define FUZZ_CHECK(cond, ...)                            \
    do {                                                 \
        if (!(cond)) ::fuzz::Fail(#cond, ##__VA_ARGS__); \
    } while (0)

// The fuzzer's bytes, taken from the front; zeros once they run out.
class ByteSource {
  public:
    ByteSource(const std::uint8_t* Data, std::size_t Size) : data_(Data), size_(Size) {}
    std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
    std::uint32_t U24() { return U16() | (std::uint32_t{U8()} << 16); }
    // Up to N bytes (fewer at the end).
    std::span<const std::uint8_t> Take(std::size_t N) {
        const std::size_t n = std::min(N, size_ - pos_);
        std::span<const std::uint8_t> s(data_ + pos_, n);
        pos_ += n;
        return s;
    }
    std::span<const std::uint8_t> Rest() { return Take(size_ - pos_); }
    std::size_t Left() const { return size_ - pos_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Overlays Bytes from offset 0 (directory, free text, descriptions, signature, then data).
inline void Overlay(TFlashImage& Image, std::span<const std::uint8_t> Bytes) {
    std::copy_n(Bytes.begin(), std::min(Bytes.size(), Image.size()), Image.begin());
}

inline void RestoreSignature(TFlashImage& Image) {
    std::copy(SIGNATURE.begin(), SIGNATURE.end(), Image.begin() + SIGNATURE_OFFSET);
}

// Bytes [From, To) of the empty image with its data area filled by one of four patterns (0xFF as
// after an erase, zeros, pseudo-random bytes starting at a place the seed picks, the page number),
// so that fragments have content worth comparing.
inline void FillRange(TFlashImage& Image, int Pattern, std::uint8_t Seed, std::size_t From, std::size_t To) {
    static const std::vector<std::uint8_t> noise = [] {
        std::vector<std::uint8_t> v(IMAGE_SIZE + 256);
        std::uint32_t state = 0x12345u;
        for (auto& b : v) {
            state = state * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(state >> 16);
        }
        return v;
    }();
    static const std::vector<std::uint8_t> pageNumbers = [] {
        std::vector<std::uint8_t> v(IMAGE_SIZE);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i / PAGE_SIZE);
        return v;
    }();
    static const std::unique_ptr<TFlashImage> empty = [] {
        auto image = std::make_unique<TFlashImage>();
        MakeEmptyImage(*image);
        return image;
    }();
    To = std::min<std::size_t>(To, IMAGE_SIZE);
    const std::size_t headerEnd = std::min<std::size_t>(To, DATA_OFFSET);
    if (From < headerEnd) std::memcpy(Image.data() + From, empty->data() + From, headerEnd - From);
    From = std::max<std::size_t>(From, DATA_OFFSET);
    if (From >= To) return;
    std::uint8_t* out = Image.data() + From;
    const std::size_t n = To - From;
    switch (Pattern & 3) {
        case 0:
            std::memset(out, 0xFF, n);
            break;
        case 1:
            std::memset(out, 0, n);
            break;
        case 2:
            std::memcpy(out, noise.data() + Seed + (From - DATA_OFFSET), n);
            break;
        default:
            std::memcpy(out, pageNumbers.data() + From, n);
            break;
    }
}

// Copies the bytes [From, To) of Source into Target.
inline void CopyRange(const TFlashImage& Source, TFlashImage& Target, std::size_t From, std::size_t To) {
    if (From < To) std::memcpy(Target.data() + From, Source.data() + From, To - From);
}

// The image an input starts from: FillRange's for one pattern, with the input's bytes over its front,
// kept from one input to the next. Only the front the last input changed is made again (all of it
// when the pseudo-random pattern's seed changes). Behind the image lie 64 KiB of 0x5A, the rest of
// a file longer than an image; a file's bytes behind its end are poisoned for AddressSanitizer, so
// that reading them is a report.
class PatternImage {
  public:
    static constexpr std::size_t kTail = 0x10000;

    explicit PatternImage(int Pattern)
        : pattern_(Pattern), bytes_(std::make_unique<std::uint8_t[]>(IMAGE_SIZE + kTail)) {
        image_ = new (bytes_.get()) TFlashImage;  // made whole by the first Make
        std::memset(bytes_.get() + IMAGE_SIZE, 0x5A, kTail);
    }

    // The image for Seed with Front laid over it from offset 0; its caller may change the header
    // too. Returns how far from offset 0 it differs from the image the last call returned.
    std::size_t Make(std::uint8_t Seed, std::span<const std::uint8_t> Front) {
        Unpoison();
        std::size_t changed = std::max(front_, Front.size());
        if (pattern_ == 2 && Seed != seed_) changed = IMAGE_SIZE;
        FillRange(*image_, pattern_, Seed, 0, changed);
        seed_ = Seed;
        Overlay(*image_, Front);
        front_ = std::max<std::size_t>(DATA_OFFSET, std::min<std::size_t>(Front.size(), IMAGE_SIZE));
        return std::min<std::size_t>(std::max(changed, front_), IMAGE_SIZE);
    }
    TFlashImage& Image() { return *image_; }

    // The image's bytes as a file of Length bytes (up to kTail more than an image).
    std::span<const std::uint8_t> File(std::size_t Length) {
        Length = std::min(Length, IMAGE_SIZE + kTail);
        Unpoison();
        ASAN_POISON_MEMORY_REGION(bytes_.get() + Length, IMAGE_SIZE + kTail - Length);
        poisonedFrom_ = Length;
        return {bytes_.get(), Length};
    }

  private:
    void Unpoison() {
        ASAN_UNPOISON_MEMORY_REGION(bytes_.get() + poisonedFrom_, IMAGE_SIZE + kTail - poisonedFrom_);
        poisonedFrom_ = IMAGE_SIZE + kTail;
    }

    int pattern_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    TFlashImage* image_ = nullptr;
    int seed_ = 0;
    std::size_t front_ = IMAGE_SIZE;
    std::size_t poisonedFrom_ = IMAGE_SIZE + kTail;
};

// An image on pages of its own between two inaccessible pages, so that any access past it faults,
// and read-only but where an operation may write: Open makes the pages of a range writable, Close
// makes them read-only again. A write anywhere else faults at once, with the writer's stack; the
// bytes that only share a page with a range opened are compared on Close.
class GuardedImage {
  public:
    GuardedImage() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        const std::size_t span = RoundUp(IMAGE_SIZE);
        mapLength_ = span + 2 * page_;
        void* map = mmap(nullptr, mapLength_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) Fail("mmap");
        map_ = static_cast<std::uint8_t*>(map);
        if (mprotect(map_ + page_, span, PROT_READ) != 0) Fail("mprotect");
        // It ends where the page behind begins: running past the end is the likelier fault.
        image_ = new (map_ + page_ + span - IMAGE_SIZE) TFlashImage;  // writes nothing
    }
    ~GuardedImage() { munmap(map_, mapLength_); }
    GuardedImage(const GuardedImage&) = delete;
    GuardedImage& operator=(const GuardedImage&) = delete;

    TFlashImage& Image() { return *image_; }

    // Bytes [From, To) may be written until Close.
    void Open(std::size_t From, std::size_t To) {
        if (From >= To) return;
        if (count_ == open_.size()) Fail("too many ranges open");
        open_[count_] = {From, To};
        Protect(open_[count_++], PROT_READ | PROT_WRITE);
    }
    void OpenHeader() { Open(0, DATA_OFFSET); }

    // Read-only again; the bytes on the pages opened outside the ranges equal Reference's.
    void Close(const TFlashImage& Reference) {
        for (std::size_t i = 0; i < count_; ++i) {
            const Range pages = Pages(open_[i]);
            for (std::size_t at = NextClosed(pages.from); at < pages.to; at = NextClosed(at)) {
                std::size_t end = pages.to;
                for (std::size_t j = 0; j < count_; ++j)
                    if (open_[j].from > at) end = std::min(end, open_[j].from);
                FUZZ_CHECK(std::memcmp(image_->data() + at, Reference.data() + at, end - at) == 0,
                           static_cast<long>(at), static_cast<long>(end));
                at = end;
            }
        }
        for (std::size_t i = 0; i < count_; ++i) Protect(open_[i], PROT_READ);
        count_ = 0;
    }

  private:
    struct Range {
        std::size_t from = 0, to = 0;
    };

    std::size_t RoundUp(std::size_t N) const { return (N + page_ - 1) / page_ * page_; }
    // The whole pages R lies on, as offsets in the image (held to the image).
    Range Pages(const Range& R) const {
        const auto base = reinterpret_cast<std::uintptr_t>(image_->data());
        const std::uintptr_t first = (base + R.from) / page_ * page_;
        return {first > base ? first - base : 0, std::min<std::size_t>(RoundUp(base + R.to) - base, IMAGE_SIZE)};
    }
    // At, or the first offset behind it that no open range holds.
    std::size_t NextClosed(std::size_t At) const {
        for (bool moved = true; moved;) {
            moved = false;
            for (std::size_t j = 0; j < count_; ++j)
                if (open_[j].from <= At && At < open_[j].to) {
                    At = open_[j].to;
                    moved = true;
                }
        }
        return At;
    }
    void Protect(const Range& R, int Access) {
        const auto base = reinterpret_cast<std::uintptr_t>(image_->data());
        const std::uintptr_t first = (base + R.from) / page_ * page_;
        if (mprotect(reinterpret_cast<void*>(first), RoundUp(base + R.to) - first, Access) != 0) Fail("mprotect");
    }

    std::size_t page_;
    std::size_t mapLength_ = 0;
    std::uint8_t* map_ = nullptr;
    TFlashImage* image_ = nullptr;
    std::array<Range, 3> open_;
    std::size_t count_ = 0;
};

// Index of the first byte in [From, To) of Bytes that is not zero, or To.
inline std::size_t FirstNonZero(const std::uint8_t* Bytes, std::size_t From, std::size_t To) {
    for (std::size_t i = From; i < To; ++i)
        if (Bytes[i] != 0) return i;
    return To;
}

// A packed directory as the editor builds it: fragments from page 5 on, one behind the other,
// lengths and formats from the fuzzer's bytes, descriptions left as they are.
inline void MakePackedDirectory(TFlashImage& Image, ByteSource& In, int Count) {
    for (int s = 0; s < MSG_SLOTS; ++s) WriteMsgEntry(Image, s, TMsgEntry{});
    std::int64_t next = HEADER_PAGES;
    for (int s = 0; s < Count && s < MSG_SLOTS; ++s) {
        const std::uint8_t f = In.U8();
        // Mostly short fragments, now and then a long one.
        std::uint32_t len = In.U16();
        if (f & 0x80) len = (len << 5) | (f & 0x1F);
        if (f & 0x40) len = 0;
        if (next + PagesFor(len) > PAGE_COUNT) break;
        WriteMsgEntry(Image, s, TMsgEntry::Make(static_cast<int>(next), (f >> 2) % 3, len));
        next += PagesFor(len);
    }
}

// A sound file in memory: Content repeated up to Size bytes. It can also claim a size that
// differs from what it delivers (a file that changed meanwhile) and fail a read at FailAt.
class MemorySoundReader : public SoundReader {
  public:
    MemorySoundReader(std::vector<std::uint8_t> Content, std::uint64_t Size)
        : content_(std::move(Content)), size_(Size), delivered_(Size) {}
    void SetDelivered(std::uint64_t N) { delivered_ = N; }
    void SetFailAt(std::uint64_t Pos) { failAt_ = Pos; }
    void SetSizeFails(bool Fails) { sizeFails_ = Fails; }

    // The byte at Pos of the stream.
    std::uint8_t At(std::uint64_t Pos) const {
        return content_.empty() ? std::uint8_t{0} : content_[static_cast<std::size_t>(Pos % content_.size())];
    }

    bool GetSize(std::uint64_t& Size, std::string& Error) override {
        if (sizeFails_) {
            Error = "Access denied";
            return false;
        }
        Size = size_;
        return true;
    }
    bool Read(std::uint8_t* Buf, std::size_t Count, std::size_t& Got, std::string& Error) override {
        Got = 0;
        if (pos_ + Count > failAt_) {
            Error = "Input/output error";
            return false;
        }
        const std::uint64_t n = std::min<std::uint64_t>(Count, delivered_ > pos_ ? delivered_ - pos_ : 0);
        if (content_.empty()) {
            std::memset(Buf, 0, static_cast<std::size_t>(n));
        } else {
            for (std::uint64_t i = 0; i < n;) {
                const std::size_t at = static_cast<std::size_t>((pos_ + i) % content_.size());
                const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n - i, content_.size() - at));
                std::memcpy(Buf + i, content_.data() + at, k);
                i += k;
            }
        }
        Got = static_cast<std::size_t>(n);
        pos_ += n;
        return true;
    }

  private:
    std::vector<std::uint8_t> content_;
    std::uint64_t size_;
    std::uint64_t delivered_;
    std::uint64_t failAt_ = UINT64_MAX;
    bool sizeFails_ = false;
    std::uint64_t pos_ = 0;
};

// Header bytes no editor operation on the fragments may change: the free text, the signature and
// the filler behind it up to the first data page.
inline void CheckHeaderKept(const TFlashImage& Before, const TFlashImage& After) {
    FUZZ_CHECK(std::memcmp(Before.data() + FREE_TEXT_OFFSET, After.data() + FREE_TEXT_OFFSET, FREE_TEXT_LEN) == 0);
    FUZZ_CHECK(std::memcmp(Before.data() + SIGNATURE_OFFSET, After.data() + SIGNATURE_OFFSET,
                           DATA_OFFSET - SIGNATURE_OFFSET) == 0);
}

inline bool SameBytes(const TFlashImage& A, std::size_t FromA, const TFlashImage& B, std::size_t FromB, std::size_t N) {
    return std::memcmp(A.data() + FromA, B.data() + FromB, N) == 0;
}

inline bool SameDescription(const TFlashImage& A, int SlotA, const TFlashImage& B, int SlotB) {
    const auto a = DescriptionField(A, SlotA);
    const auto b = DescriptionField(B, SlotB);
    return std::equal(a.begin(), a.end(), b.begin());
}

// The slot's description field holds Text as the import stores it.
inline bool HasDescription(const TFlashImage& Image, int Slot, const std::string& Text) {
    std::array<std::uint8_t, DESC_LEN> field{};
    StrToPaddedChars(field, Text);
    const auto d = DescriptionField(Image, Slot);
    return std::equal(d.begin(), d.end(), field.begin());
}

// Fragment Slot of Before is listed as fragment NewSlot of After, moved by Shift pages: same format
// and length, same description.
inline void CheckEntryCarried(const TFlashImage& Before, int Slot, const TFlashImage& After, int NewSlot, int Shift) {
    const TMsgEntry a = ReadMsgEntry(Before, Slot);
    const TMsgEntry b = ReadMsgEntry(After, NewSlot);
    FUZZ_CHECK(a.Format() == b.Format(), Slot, NewSlot);
    FUZZ_CHECK(a.Length() == b.Length(), Slot, NewSlot);
    FUZZ_CHECK(b.StartPage() == a.StartPage() + Shift, Slot, Shift);
    FUZZ_CHECK(SameDescription(Before, Slot, After, NewSlot), Slot, NewSlot);
}

// The same, and it keeps its stored bytes.
inline void CheckFragmentCarried(const TFlashImage& Before, int Slot, const TFlashImage& After, int NewSlot,
                                 int Shift) {
    CheckEntryCarried(Before, Slot, After, NewSlot, Shift);
    const TMsgEntry a = ReadMsgEntry(Before, Slot);
    const TMsgEntry b = ReadMsgEntry(After, NewSlot);
    const std::size_t from = static_cast<std::size_t>(a.StartPage()) * PAGE_SIZE;
    const std::size_t to = static_cast<std::size_t>(b.StartPage()) * PAGE_SIZE;
    FUZZ_CHECK(to + a.Length() <= IMAGE_SIZE, Slot, static_cast<long>(to));
    FUZZ_CHECK(SameBytes(Before, from, After, to, a.Length()), Slot, NewSlot);
}

// Slots in use in a packed directory (start page not 0).
inline int PackedCount(const TFlashImage& Image) {
    int n = 0;
    while (n < MSG_SLOTS && ReadMsgEntry(Image, n).StartPage() != 0) ++n;
    return n;
}

// What the import stores for an input stream, computed here on its own: 8-bit samples as they
// are, the high byte of 16-bit samples plus 128, or two 4-bit codes per byte (earlier sample in
// the high nibble) from a coder of its own.
inline std::vector<std::uint8_t> ExpectedStored(const MemorySoundReader& In, std::uint64_t Stored, bool Adpcm,
                                                bool Wide) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(Stored));
    TADPCMCoder coder;
    coder.Reset();
    auto sample = [&](std::uint64_t K) -> std::int16_t {
        if (Wide) return static_cast<std::int16_t>(static_cast<std::uint16_t>(In.At(2 * K) | (In.At(2 * K + 1) << 8)));
        return static_cast<std::int16_t>((In.At(K) - 128) * 256);
    };
    for (std::uint64_t i = 0; i < Stored; ++i) {
        if (Adpcm) {
            const std::uint8_t hi = coder.Encode(sample(2 * i));
            const std::uint8_t lo = coder.Encode(sample(2 * i + 1));
            out[i] = static_cast<std::uint8_t>((hi << 4) | (lo & 0x0F));
        } else {
            out[i] = Wide ? static_cast<std::uint8_t>(In.At(2 * i + 1) + 128) : In.At(i);
        }
    }
    return out;
}

// What a change that succeeded must have done: the fragment's entry and pages hold the new sound
// (the rest of its last page zero); in a packed directory the others keep their bytes, the ones
// before it in place (their pages were read-only while it ran: their entries are checked here),
// the ones behind moved as a whole by the change in page count.
inline void CheckChanged(const TFlashImage& Before, const TFlashImage& After, const TImportRequest& Request,
                         const MemorySoundReader& In, std::uint64_t FileSize) {
    const int d = Request.slot;
    FUZZ_CHECK(d >= 0 && d < MSG_SLOTS, d);
    const TMsgEntry old = ReadMsgEntry(Before, d);
    const TMsgEntry now = ReadMsgEntry(After, d);
    const std::uint64_t stored = StoredSize(FileSize, Request.format, Request.width);
    FUZZ_CHECK(stored > 0, d);
    FUZZ_CHECK(now.StartPage() == old.StartPage(), d, now.StartPage());
    FUZZ_CHECK(now.Length() == stored && now.Format() == Request.format, d, static_cast<long>(now.Length()));
    const auto expected =
        ExpectedStored(In, stored, Request.format == mfADPCM11025, Request.width == TSampleWidth::Bits16);
    const std::size_t at = static_cast<std::size_t>(now.StartPage()) * PAGE_SIZE;
    FUZZ_CHECK(at >= DATA_OFFSET && at + RoundedLength(static_cast<std::int64_t>(stored)) <= IMAGE_SIZE, d);
    FUZZ_CHECK(std::equal(expected.begin(), expected.end(), After.begin() + static_cast<std::ptrdiff_t>(at)), d);
    const std::size_t end = at + static_cast<std::size_t>(RoundedLength(static_cast<std::int64_t>(stored)));
    FUZZ_CHECK(FirstNonZero(After.data(), at + stored, end) == end, d);
    FUZZ_CHECK(HasDescription(After, d, Request.description), d);
    if (!DirectoryIsConsistent(Before)) return;

    const int count = PackedCount(Before);
    FUZZ_CHECK(d < count, d, count);
    FUZZ_CHECK(DirectoryIsConsistent(After), d);
    FUZZ_CHECK(PackedCount(After) == count, d);
    for (int j = 0; j < d; ++j) CheckEntryCarried(Before, j, After, j, 0);
    const int shift = static_cast<int>(PagesFor(static_cast<std::int64_t>(stored)) - PagesFor(old.Length()));
    for (int j = d + 1; j < count; ++j) CheckFragmentCarried(Before, j, After, j, shift);
}

}  // namespace fuzz
