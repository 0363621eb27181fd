// The coloured strip at the top of the window while the backend's
// replication queue is building up (deep orange) or critical (dark red). It
// follows the sync health service and takes no space otherwise; a click
// anywhere on it polls at once.
#pragma once

#include "ui/components/app_icons.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace kb::cloud {
class SyncHealthService;
struct SyncHealthSnapshot;
} // namespace kb::cloud

namespace kb::ui {

class IconView;
class PaintedLabel;

class SyncHealthBanner : public QWidget {
    Q_OBJECT
public:
    /// What the strip shows for a rating.
    struct Content {
        QString title;
        QString detail;
        QColor colour;
        AppIcon icon;
    };

    static constexpr QRgb kCriticalColour = 0xFFB71C1C;
    static constexpr QRgb kWarnColour = 0xFFE65100;

    /// The service must outlive the banner or be destroyed by its owner;
    /// a destroyed service leaves the banner hidden.
    explicit SyncHealthBanner(cloud::SyncHealthService& service, QWidget* parent = nullptr);

    /// True when the service has a snapshot rated worse than ok from a poll
    /// that did not fail.
    [[nodiscard]] static bool showsFor(const cloud::SyncHealthService& service);
    /// The strip's content for a snapshot; none for an ok rating.
    [[nodiscard]] static std::optional<Content> contentFor(const cloud::SyncHealthSnapshot& snapshot);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void poll();

    QPointer<cloud::SyncHealthService> m_service;
    QColor m_colour;
    IconView* m_icon = nullptr;
    PaintedLabel* m_title = nullptr;
    PaintedLabel* m_detail = nullptr;
};

} // namespace kb::ui
