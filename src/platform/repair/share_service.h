// Hands a file to the platform's way of sharing it (on the desktop, a save
// dialog that copies it where the diver chooses).
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <filesystem>
#include <optional>

namespace kb::repair {

/// What became of a copy the diver asked for.
struct SavedCopy {
    /// The failure's text.
    std::optional<QString> error;
    /// Where the copy now is, when the platform says.
    std::optional<QString> path;
};

class ShareService {
public:
    virtual ~ShareService() = default;

    /// Offers `file` with a subject and a message. Gives the error text of a
    /// failure, none when it was handed over or the diver cancelled.
    virtual QCoro::Task<std::optional<QString>> shareFile(std::filesystem::path file, QString subject,
                                                          QString text) = 0;

    /// As shareFile, and where the copy went when the platform saves it in
    /// a place of the diver's choosing (neither error nor path: cancelled,
    /// or handed over without a place).
    virtual QCoro::Task<SavedCopy> saveCopy(std::filesystem::path file, QString subject, QString text)
    {
        SavedCopy outcome;
        outcome.error = co_await shareFile(std::move(file), std::move(subject), std::move(text));
        co_return outcome;
    }
};

} // namespace kb::repair
