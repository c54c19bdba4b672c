/*
 * Gives a printable name for each colour mode, as used in log messages; a value cast from an
 * integer outside the enumeration falls through the switch to "Unknown".
 */
#include "tavlix/model/Enum.h"

namespace Tavlix
{
const char* colorModeName(ColorMode mode)
{
    switch (mode)
    {
    case ColorMode::Bitmap: return "Bitmap";
    case ColorMode::Grayscale: return "Grayscale";
    case ColorMode::Indexed: return "Indexed";
    case ColorMode::RGB: return "RGB";
    case ColorMode::CMYK: return "CMYK";
    case ColorMode::Multichannel: return "Multichannel";
    case ColorMode::Duotone: return "Duotone";
    case ColorMode::Lab: return "Lab";
    }
    return "Unknown";
}
} // namespace Tavlix
