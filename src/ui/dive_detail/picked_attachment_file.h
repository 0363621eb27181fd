// One file the diver chose to attach, measured and typed by the picker.
#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>

namespace kb::ui {

struct PickedAttachmentFile {
    std::filesystem::path file; ///< the local file
    QString name; ///< the name shown and stored as the original file name
    QString mediaType;
    std::int64_t sizeBytes = 0;
};

} // namespace kb::ui
