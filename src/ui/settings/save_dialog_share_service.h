// Sharing on the desktop: a save dialog captioned with the share's subject
// copies the file where the diver chooses.
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/repair/share_service.h"

namespace kb::ui {

class SaveDialogShareService : public repair::ShareService {
public:
    /// `parent` is the window the dialog belongs to (may be null).
    explicit SaveDialogShareService(QWidget* parent = nullptr);

    QCoro::Task<std::optional<QString>> shareFile(std::filesystem::path file, QString subject, QString text) override;

    /// Copies `file` to `target`, replacing what is there; the error text of
    /// a failure, none on success.
    [[nodiscard]] static std::optional<QString> copyTo(const std::filesystem::path& file, const QString& target);

private:
    QPointer<QWidget> m_parent;
};

} // namespace kb::ui
