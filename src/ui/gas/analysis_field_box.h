// The shared pieces of the two forms that edit a gas analysis (the save card
// and the edit sheet): a framed input box whose border shows focus and
// error, the frameless style of the text field inside it, and the line that
// grades the measured mix against the wanted one.
#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

#include "analysis/gas/mix_grading.h"
#include "data/models/desired_mix.h"

class QLabel;
class QLineEdit;

namespace kb::ui {

class PaintedLabel;

/// A small label over an input in a rounded frame. The border is red while
/// the error flag is set, the accent colour while focus is anywhere inside,
/// else the theme's border colour. A click anywhere on the box (label and
/// margins included) focuses `focusTarget` when one is given.
class AnalysisFieldBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinHeight = 40;

    /// Takes `child` over; `focusTarget` is usually the child itself and
    /// may be null (a drop-down that opens on its own click).
    AnalysisFieldBox(const QString& label, QWidget* child, QWidget* focusTarget, bool error,
                     QWidget* parent = nullptr);
    ~AnalysisFieldBox() override;

    void setError(bool error);
    [[nodiscard]] bool error() const { return m_error; }
    [[nodiscard]] bool focused() const { return m_focused; }
    /// The colour the border is drawn in now.
    [[nodiscard]] QColor borderColor() const;
    [[nodiscard]] PaintedLabel* label() const { return m_label; }
    [[nodiscard]] QWidget* child() const { return m_child; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void followFocus(QWidget* now);

    PaintedLabel* m_label = nullptr;
    QWidget* m_child = nullptr;
    QPointer<QWidget> m_focusTarget;
    QMetaObject::Connection m_focusWatch;
    bool m_error = false;
    bool m_focused = false;
};

/// Strips `field` of its own frame, fill and padding so the box around it
/// draws the frame; `hint`, when given, shows as placeholder text in the
/// theme's muted text colour.
void analysisBareDecoration(QLineEdit* field, const QString& hint = {});

/// A 7 px dot in the grade colour and the grade's text after it
/// ("analysis-verdict"): "Matches EAN32" or "O2 1.6 off EAN32", followed by
/// ", the nearest standard mix" or ", the Blend target" for a wanted mix
/// that was picked automatically.
class AnalysisVerdict : public QWidget {
    Q_OBJECT
public:
    AnalysisVerdict(const analysis::MixMatch& grade, const model::DesiredMix& wanted,
                    std::optional<analysis::MixPickSource> source = std::nullopt, QWidget* parent = nullptr);

    void setVerdict(const analysis::MixMatch& grade, const model::DesiredMix& wanted,
                    std::optional<analysis::MixPickSource> source = std::nullopt);
    [[nodiscard]] QString text() const;
    [[nodiscard]] QColor color() const { return m_color; }

    /// The verdict's text for these values.
    [[nodiscard]] static QString verdictText(const analysis::MixMatch& grade, const model::DesiredMix& wanted,
                                             std::optional<analysis::MixPickSource> source);

private:
    QWidget* m_dot = nullptr;
    QLabel* m_text = nullptr;
    QColor m_color;
};

} // namespace kb::ui
