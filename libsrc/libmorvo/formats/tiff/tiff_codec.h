// The TIFF family codec: TIFF, BigTIFF and the microscopy formats built on
// them (MetaMorph STK, PSIA, Fluoview, Zeiss LSM, OME-TIFF, OME-BigTIFF).
#pragma once

#include "codec_interface.h"

const CodecDescriptor *tiffGetCodecDescriptor();

// Sub-format codes: the indices of the codec's format entries.
enum TiffSubFormat : int {
    TiffFormatTiff = 0,
    TiffFormatStk = 1,
    TiffFormatPsia = 2,
    TiffFormatFluoview = 3,
    TiffFormatLsm = 4,
    TiffFormatOmeTiff = 5,
    TiffFormatBigTiff = 6,
    TiffFormatOmeBigTiff = 7,
};
