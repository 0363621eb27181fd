// The fixed bar under the analyzer page's save card. Without log-on-OK it
// holds the save buttons: Save alone without a label printer, else Save,
// Save & print and the number of copies. While an OK logger is bound it is
// the log-on-OK strip: a dot that beats once per reading, what the
// analyzer waits for, Stop, and a Save of its own for room air (which OK
// presses do not log). It follows the save controller's changes.
#pragma once

#include <QAbstractButton>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "ui/components/app_icons.h"

namespace kb::ui {

class AnalysisSaveController;
class CopiesStepper;
class PulseDot;

/// A bar button: semi-bold label scaled down to fit, at least 44 x 44,
/// 12 px of inner space at the sides, corners of 2.
class BarButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Variant { filled, outlined };

    BarButton(const QString& label, Variant variant, QWidget* parent = nullptr);

    void setVariant(Variant variant);
    [[nodiscard]] Variant variant() const { return m_variant; }
    void setLeadingIcon(std::optional<AppIcon> icon);
    [[nodiscard]] std::optional<AppIcon> leadingIcon() const { return m_icon; }
    /// The colour the label is drawn in now.
    [[nodiscard]] QColor labelColor() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return {44, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Variant m_variant;
    std::optional<AppIcon> m_icon;
};

/// A button of the OK strip: a box with corners of 2 that leaves 6 px free
/// above and below, a primary one in the accent.
class StripButton : public QAbstractButton {
    Q_OBJECT
public:
    StripButton(const QString& label, bool primary, QWidget* parent = nullptr);

    [[nodiscard]] bool primary() const { return m_primary; }
    [[nodiscard]] QColor labelColor() const;
    [[nodiscard]] QColor boxColor() const;
    /// None for an enabled primary button.
    [[nodiscard]] std::optional<QColor> borderColor() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_primary;
};

class AnalysisActionBar : public QWidget {
    Q_OBJECT
public:
    /// The width the save row needs for its wide form.
    static constexpr int kRoomyWidth = 340;
    static constexpr int kContentHeight = 44;
    static constexpr QMargins kPadding{16, 9, 16, 10};

    /// `held`: an OK logger is active and the analyzer stopped sending after
    /// data came (AnalyzerSession::held). `stop` switches log-on-OK off.
    AnalysisActionBar(AnalysisSaveController* controller, bool held, std::function<void()> stop,
                      QWidget* parent = nullptr);

    /// The page passes these on each of its rebuilds.
    void setHeld(bool held);
    void setStopAction(std::function<void()> stop) { m_stop = std::move(stop); }
    /// The text scaling of the platform (1.0 by default): above 16/14 the
    /// save row takes its narrow form.
    void setTextScale(double scale);
    /// Forwarded to the pulse dot; none means animations are on.
    void setAnimationsDisabledProvider(std::function<bool()> provider);

    /// Rebuilds from the controller (done on each of its changes).
    void refresh();

    [[nodiscard]] bool held() const { return m_held; }
    /// The save row's wide form: at least kRoomyWidth of content width and
    /// a 14 px text at most 16 px after scaling.
    [[nodiscard]] bool roomy() const;
    [[nodiscard]] PulseDot* pulseDot() const { return m_dot; }
    /// The strip's colours as last built.
    [[nodiscard]] QColor stripBackground() const { return m_stripBackground; }
    [[nodiscard]] QColor stripBorder() const { return m_stripBorder; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Strip;
    class StripTexts;

    void startSave(bool print);
    void layoutSaveRow();

    QPointer<AnalysisSaveController> m_controller;
    bool m_held;
    std::function<void()> m_stop;
    double m_textScale = 1.0;
    bool m_withPrinter = false;

    QWidget* m_saveRow = nullptr;
    BarButton* m_save = nullptr;
    BarButton* m_savePrint = nullptr;
    QWidget* m_copiesBox = nullptr;
    CopiesStepper* m_copies = nullptr;
    Strip* m_strip = nullptr;
    PulseDot* m_dot = nullptr;
    StripTexts* m_texts = nullptr;
    StripButton* m_stripSave = nullptr;
    QWidget* m_stripSaveGap = nullptr;
    StripButton* m_stopButton = nullptr;
    QColor m_stripBackground;
    QColor m_stripBorder;
};

} // namespace kb::ui
