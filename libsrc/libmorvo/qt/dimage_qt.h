// DImage's conversions to and from Qt images. Include this header, not
// dimage.h alone, where QImage or QPixmap results are used.
#pragma once

#include "dimage.h"

#include <QImage>
#include <QPixmap>
