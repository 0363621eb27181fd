// The top of the analyzer page: how the analyzer is reached (a status dot and
// text, the source picker with "Connect", or "Disconnect" while a connection
// is made or held) and, under it, the notices for a failed connection and
// for an analyzer that sends nothing. They read the analyzer session and
// keep no state of their own; the page refreshes them on every change.
#pragma once

#include <QString>
#include <QWidget>

class QComboBox;
class QPushButton;

namespace kb::analyzer {
class AnalyzerTransport;
}

namespace kb::ui {

class AnalyzerSession;
class PaintedLabel;
class StatusDot;

/// What the strip says while connected over `transport`: the bridge's SOLO,
/// battery and USB power, or "SOLO connected · " and the transport's name.
[[nodiscard]] QString connectedText(const analyzer::AnalyzerTransport* transport);

/// The hint for an analyzer that connected but sends no lines.
[[nodiscard]] QString noDataHintText();

class ConnectionStrip : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionStrip(AnalyzerSession& session, QWidget* parent = nullptr);

    void refresh();
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QColor dotColor() const;

private:
    void syncPicker();
    void connectSelected();
    void disconnectSession();

    AnalyzerSession& m_session;
    StatusDot* m_dot = nullptr;
    PaintedLabel* m_status = nullptr;
    QComboBox* m_picker = nullptr;
    QPushButton* m_connect = nullptr;
    QPushButton* m_disconnect = nullptr;
};

/// A full-width notice: primary text on the accent at 15 % opacity between
/// two accent lines.
class AnalyzerBanner : public QWidget {
    Q_OBJECT
public:
    explicit AnalyzerBanner(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    [[nodiscard]] QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    PaintedLabel* m_label = nullptr;
};

class ConnectionNotices : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionNotices(AnalyzerSession& session, QWidget* parent = nullptr);

    void refresh();
    [[nodiscard]] AnalyzerBanner* errorBanner() const { return m_error; }
    [[nodiscard]] AnalyzerBanner* noDataHint() const { return m_noData; }

private:
    AnalyzerSession& m_session;
    AnalyzerBanner* m_error = nullptr;
    AnalyzerBanner* m_noData = nullptr;
};

} // namespace kb::ui
