#pragma once
// The work copy in which the all-or-nothing operations (the import, the reading of a project file)
// build their result before it replaces the image. One block is allocated at the first use and
// kept for the rest of the process, so that a call neither allocates nor faults in 2 MB afresh.

#include <memory>

#include "editor/core/FlashImage.h"

namespace vorlak {

// Holds the kept block for as long as it lives. Its content on entry is whatever the last holder
// left: the holder writes before it reads. While one holder has it (a second thread, a nested
// call), another one gets a block of its own for the time it lives.
class TWorkImage {
  public:
    TWorkImage();
    ~TWorkImage();
    TWorkImage(const TWorkImage&) = delete;
    TWorkImage& operator=(const TWorkImage&) = delete;

    TFlashImage& operator*() { return *image_; }
    TFlashImage* operator->() { return image_; }

  private:
    std::unique_ptr<TFlashImage> own_;  // only while the kept block is held by someone else
    TFlashImage* image_ = nullptr;
};

}  // namespace vorlak
