// Sharing on the desktop: a save dialog captioned with the share's subject
// copies the file where the diver chooses.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "platform/repair/share_service.h"

namespace kb::ui {

class SaveDialogShareService : public repair::ShareService {
public:
    /// Asks where to save: the chosen path, empty when the diver cancelled.
    using AskTarget = std::function<QString(QWidget* parent, const QString& caption, const QString& suggested)>;

    /// `parent` is the window the dialog belongs to (may be null); `ask`
    /// replaces the save dialog (tests).
    explicit SaveDialogShareService(QWidget* parent = nullptr, AskTarget ask = {});

    QCoro::Task<std::optional<QString>> shareFile(std::filesystem::path file, QString subject, QString text) override;
    /// The copy's path once it is written.
    QCoro::Task<repair::SavedCopy> saveCopy(std::filesystem::path file, QString subject, QString text) override;

    /// Copies `file` to `target`, replacing what is there; the error text of
    /// a failure, none on success.
    [[nodiscard]] static std::optional<QString> copyTo(const std::filesystem::path& file, const QString& target);

private:
    QPointer<QWidget> m_parent;
    AskTarget m_ask;
};

} // namespace kb::ui
