#include <gtest/gtest.h>

#include <memory>

#include "FlashImage.h"

using namespace vorlak;

namespace {

std::unique_ptr<TFlashImage> EmptyImage() {
    auto image = std::make_unique<TFlashImage>();
    MakeEmptyImage(*image);
    return image;
}

}  // namespace

TEST(FlashImage, EmptyImageMatchesLayout) {
    auto image = EmptyImage();
    for (int k = 0; k < IMAGE_SIZE; ++k) {
        std::uint8_t want = 0x00;
        if (k >= 528 && k < 2628) want = 0x20;
        if (k >= 2628 && k < 2633) want = static_cast<std::uint8_t>("*FDA*"[k - 2628]);
        if (k >= 2640) want = 0xFF;
        ASSERT_EQ((*image)[k], want) << "offset " << k;
    }
    EXPECT_TRUE(HasSignature(*image));
    EXPECT_EQ(UsedPercent(*image), 0);
    EXPECT_EQ(ListedFragmentCount(*image), 0);
}
