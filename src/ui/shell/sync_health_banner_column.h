// The window's body under the sync health banner: the banner on top (only
// while it shows) and the body taking all the remaining height.
#pragma once

#include <QWidget>

namespace kb::cloud {
class SyncHealthService;
}

namespace kb::ui {

class SyncHealthBanner;

class SyncHealthBannerColumn : public QWidget {
    Q_OBJECT
public:
    /// Takes `body` as its child.
    SyncHealthBannerColumn(cloud::SyncHealthService& service, QWidget* body, QWidget* parent = nullptr);

    [[nodiscard]] SyncHealthBanner* banner() const { return m_banner; }
    [[nodiscard]] QWidget* body() const { return m_body; }

private:
    SyncHealthBanner* m_banner;
    QWidget* m_body;
};

} // namespace kb::ui
