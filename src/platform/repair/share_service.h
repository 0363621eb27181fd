// Hands a file to the platform's way of sharing it (on the desktop, a save
// dialog that copies it where the diver chooses).
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <filesystem>
#include <optional>

namespace kb::repair {

class ShareService {
public:
    virtual ~ShareService() = default;

    /// Offers `file` with a subject and a message. Gives the error text of a
    /// failure, none when it was handed over or the diver cancelled.
    virtual QCoro::Task<std::optional<QString>> shareFile(std::filesystem::path file, QString subject,
                                                          QString text) = 0;
};

} // namespace kb::repair
