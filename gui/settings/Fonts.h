#pragma once

#include "gui/settings/MissingGlyphs.h"
#include "gui/settings/Theme.h"

namespace GUI
{
    // Font size for a display scaling: 14 x scaling truncated, at least 1.
    float FontSizeForScaling(float scaling);

    // Rebuilds the current context's font atlas for GUISettings' Scaling and sets the theme's
    // font handles. The text fonts take their Latin, Greek and Cyrillic letters and, from
    // installed faces, the letters of `missing`. An unusable font logs an Error (which raises).
    // The GPU copy is the renderer's.
    void LoadFonts(Theme& theme, const MissingGlyphs& missing = MissingGlyphs::get());
}
