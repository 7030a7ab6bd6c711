// An image at successively halved resolutions: level 0 is the image itself,
// each further level the previous one reduced by 2 x 2 averaging, until the
// smaller side is at most 50 pixels. The levels are the images of a stack,
// so the stack's position, accessors and progress procedure serve them.
#pragma once

#include "dimagestack.h"

#include <string>

class DImagePyramid : public DImageStack {
public:
    DImagePyramid();
    ~DImagePyramid() override;

    // Resets the stack state and both minimum sizes.
    void init();

    // Rebuilds every level; an image without pixels gives no levels.
    void createFrom(const DImage &image);
    // Empties the levels and builds them from one page of a file; false
    // when the page cannot be loaded. The pyramid's own load: it hides the
    // stack's on purpose, since a pyramid is built from one page, never
    // from a whole file of pages.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
    bool fromFile(const std::string &fileName, unsigned page);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

    // The level to resample for a w x h result: the last level, counting
    // down to 1, whose width reaches w or whose height reaches h; else 0.
    int smallestLevelCovering(unsigned w, unsigned h) const;
    // The level after the last one, counting down from the second-to-last,
    // that exceeds w x h; 0 when none does or with fewer than two levels.
    int largestLevelWithin(unsigned w, unsigned h) const;

    // Building stops once the smaller side is at most minLevelWidth;
    // minLevelHeight is kept beside it.
    unsigned minLevelWidth = 50;
    unsigned minLevelHeight = 50;
};
