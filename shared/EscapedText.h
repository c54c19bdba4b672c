#pragma once

#include <string>
#include <string_view>

// `text` with its control characters escaped, for one line of a log: a line break as \n, a tab
// as \t, a carriage return as \r, any other as \xNN.
std::string escapeControlCharacters(std::string_view text);
