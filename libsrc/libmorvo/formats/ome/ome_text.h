// Texts both OME writers share: the schema's pixel type names, XML
// escaping and the creation date.
#pragma once

#include "codec_interface.h"

#include <string>

// The OME type of a page's samples: packed depths by the values they hold
// (4 bits as Uint8, 12 bits as Uint16), one bit as "bit".
const char *omePixelTypeName(const RasterInfo &info);
// Text made safe for an attribute value or element content.
std::string omeXmlEscape(const std::string &text);
// The current time in UTC as ISO 8601, "YYYY-MM-DDThh:mm:ss".
std::string omeCreationDate();
// The z and t sizes a document states for `pages` pages written after a
// first page that said `firstZ` by `firstT`: those, unless the pages do not
// fill them; then a time series stays one and anything else is a z stack.
void omeWrittenSizes(unsigned firstZ, unsigned firstT, unsigned pages, unsigned *z, unsigned *t);
