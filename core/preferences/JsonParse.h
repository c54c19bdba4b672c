#pragma once

#include "core/preferences/AOVPreference.h"

#include <istream>
#include <string>

// Deepest nesting of arrays and objects that is parsed. The parser recurses per level,
// so a hostile file could otherwise overflow the stack; real files stay far below.
inline constexpr int kMaxJsonDepth = 512;

// Strict JSON (no comments), insertion-ordered. Syntax errors and nesting deeper
// than kMaxJsonDepth raise; nothing is returned then.
Json parseJson(std::istream& stream);
Json parseJson(const std::string& text);
