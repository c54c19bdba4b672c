/*
 * Base of the format's sections and records: each holds its file offset and byte size, and derived
 * types compute their size through calculateSize, which may use the document header.
 */
#pragma once

#include "tavlix/model/Logger.h"

#include <cstdint>
#include <limits>
#include <memory>

namespace Tavlix
{

struct FileHeader;

// Base of every section and record of the file format.
struct FileSection
{
    uint64_t offset = 0;
    uint64_t size = 0;

    virtual ~FileSection() = default;
    virtual uint64_t calculateSize(std::shared_ptr<FileHeader> header = nullptr) const = 0;

    template <typename T>
    T getSize() const
    {
        // A size too large for T is reported through the logger's error before the narrowing cast.
        if (size > std::numeric_limits<T>::max())
            Logger::getInstance().error("FileSection",
                                      "Unable to access file section size with template argument T as it would overflow it");
        return static_cast<T>(size);
    }
};

} // namespace Tavlix
