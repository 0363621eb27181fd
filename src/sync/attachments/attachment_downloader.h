// Gives the local copy of an uploaded attachment: from the cache, or
// downloaded into it. The shell owns the one implementation.
#pragma once

#include <QCoro/QCoroTask>

#include <filesystem>
#include <string>

namespace kb::attachments {

class AttachmentDownloader {
public:
    virtual ~AttachmentDownloader() = default;

    /// The local file of the object `objectKey`. The task ends with an
    /// exception (its what() is the reason) when the download fails.
    virtual QCoro::Task<std::filesystem::path> fetch(std::string objectKey) = 0;
};

} // namespace kb::attachments
