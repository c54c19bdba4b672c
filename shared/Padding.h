#pragma once

#include <string>

// Pads `text` with blanks up to `width`; never cuts. The column padding of both loggers.
std::string padRight(std::string text, int width);
