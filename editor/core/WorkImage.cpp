/*
 * Hands the single process-wide TFlashImage to whichever TWorkImage first finds it free, using an
 * atomic flag; any TWorkImage made while that block is held allocates a block of its own.
 */
#include "editor/core/WorkImage.h"

#include <atomic>

namespace vorlak {

namespace {

std::atomic<bool> keptHeld{false};

TFlashImage& KeptBlock() {
    static const auto block = std::make_unique<TFlashImage>();
    return *block;
}

}  // namespace

TWorkImage::TWorkImage() {
    // The acquire here pairs with the release in the destructor, so the next holder sees the last
    // holder's writes to the block.
    if (!keptHeld.exchange(true, std::memory_order_acquire)) {
        image_ = &KeptBlock();
    } else {
        own_ = std::make_unique<TFlashImage>();
        image_ = own_.get();
    }
}

TWorkImage::~TWorkImage() {
    // Only the holder of the kept block owns no block of its own, so only it clears the flag.
    if (!own_) keptHeld.store(false, std::memory_order_release);
}

}  // namespace vorlak
