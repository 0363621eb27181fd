// How screens that show photos and documents hold the watermark off. The
// shell owns a counter and puts a scope around its body; every
// SuppressWatermark below the scope counts itself in once it has been shown
// and out once it is gone. The shell hides the watermark on the Dives tab
// while the count is above zero.
#pragma once

#include <QPointer>
#include <QWidget>

namespace kb::ui {

/// The number of SuppressWatermark wrappers on screen. Owned by the shell.
class WatermarkSuppressionCounter : public QObject {
    Q_OBJECT

public:
    explicit WatermarkSuppressionCounter(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

    [[nodiscard]] int value() const { return m_value; }
    void increment();
    /// Never goes below zero.
    void decrement();

Q_SIGNALS:
    void changed(int value);

private:
    int m_value = 0;
};

/// Makes a counter reachable from every widget below it.
class WatermarkSuppressionScope : public QWidget {
    Q_OBJECT

public:
    /// Takes ownership of `child`; does not own the counter.
    WatermarkSuppressionScope(WatermarkSuppressionCounter* counter, QWidget* child, QWidget* parent = nullptr);

    [[nodiscard]] WatermarkSuppressionCounter* counter() const { return m_counter; }

    /// The counter of the nearest scope at or above `widget`, or null.
    [[nodiscard]] static WatermarkSuppressionCounter* maybeOf(const QWidget* widget);

private:
    QPointer<WatermarkSuppressionCounter> m_counter;
};

/// Shows its child unchanged and holds the watermark off while it is on
/// screen.
///
/// It counts in on a queued call after it is shown (never while widgets are
/// being built), if it still exists and is visible then and a scope lies
/// above it. It counts out when it is hidden (a kept-alive tab left for
/// another), and on a queued call after its destruction, through a guarded
/// pointer, so a counter that went first is never touched.
class SuppressWatermark : public QWidget {
    Q_OBJECT

public:
    explicit SuppressWatermark(QWidget* child, QWidget* parent = nullptr);
    ~SuppressWatermark() override;

    [[nodiscard]] bool isCounted() const { return m_counted; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void countIn();

    QPointer<WatermarkSuppressionCounter> m_counter;
    bool m_counted = false;
    bool m_scheduled = false;
};

} // namespace kb::ui
