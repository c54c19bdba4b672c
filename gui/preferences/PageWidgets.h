#pragma once
// Pieces the preferences pages draw alike: a combo over a list of entries, and a preview row
// with its failure text in red (their field and header colours are in StyleGuards.h).

#include "gui/settings/StyleGuards.h"
#include "gui/settings/Theme.h"

#include <imgui.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace GUI
{
    // An icon combo of `count` entries showing `preview` (regular popup height); entry i reads
    // label(i) and is marked, with the default focus, when marked(i). Returns the clicked entry.
    std::optional<size_t> PageCombo(const char* id, const std::string& preview, size_t count,
                                    const std::function<std::string(size_t)>& label,
                                    const std::function<bool(size_t)>& marked);

    // One entry of a token menu: its text and the token it appends.
    struct TokenEntry
    {
        const char* entry;
        const char* token;
    };

    // The right-click menu of the last item: each entry appends its token to `text`. True when one did.
    bool TokenMenu(std::string& text, std::span<const TokenEntry> entries);

    // "Preview:" in the label column and the preview text, red when it is the failure text.
    void PreviewRow(float columnWidth, const std::string& preview, const char* failure);
}
