#pragma once
// Images for the editor's tests: an empty one, and fragments put into it the way the editor places them.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "editor/core/FlashImage.h"

namespace vorlak::testing {

inline std::unique_ptr<TFlashImage> EmptyImage() {
    auto image = std::make_unique<TFlashImage>();
    MakeEmptyImage(*image);
    return image;
}

// Puts a fragment into Slot right behind the previous one's pages (or at Page when given), its data
// bytes (as far as the image reaches) a pattern that differs from page to page and from slot to slot.
inline void PutFragment(TFlashImage& Image, int Slot, std::uint8_t Format, std::uint32_t Length,
                        const char* Description, int Page = 0) {
    if (Page == 0) Page = NewFragmentStartPage(Image);
    WriteMsgEntry(Image, Slot, TMsgEntry::Make(Page, Format, Length));
    StrToPaddedChars(DescriptionField(Image, Slot), Description);
    const std::int64_t from = std::int64_t{Page} * PAGE_SIZE;
    const std::int64_t to = std::min<std::int64_t>(from + Length, IMAGE_SIZE);
    for (std::int64_t k = from; k < to; ++k) Image[k] = static_cast<std::uint8_t>((k * 7 + Slot * 31) >> 2);
}

}  // namespace vorlak::testing
