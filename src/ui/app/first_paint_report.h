// For start-up measurements: with KEELBRIGHT_REPORT_FIRST_PAINT=1 the
// window writes the line "Keelbright first frame painted" to standard
// output once its first frame is on screen, and with
// KEELBRIGHT_QUIT_AFTER_FIRST_PAINT=1 as well the application then quits,
// once what it starts after that frame (the dive list's first read) is done
// too, so that a measure of the whole process counts it.
// Off by default: nothing is watched unless the variable is set.
#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace kb::ui {

inline constexpr const char* kFirstPaintLine = "Keelbright first frame painted";

class FirstPaintReport : public QObject {
    Q_OBJECT
public:
    /// Watches `window` when the environment asks for it; none otherwise.
    static FirstPaintReport* watchFromEnvironment(QWidget& window);

    FirstPaintReport(QWidget& window, bool quitAfter);

    /// The quit waits until `settled` holds as well; recheck() asks again.
    void quitWhen(std::function<bool()> settled) { m_settled = std::move(settled); }
    void recheck();

Q_SIGNALS:
    /// After the first frame's paint has finished and the line is written.
    void reported();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void report();

    bool m_quitAfter;
    bool m_seen = false;
    bool m_reported = false;
    std::function<bool()> m_settled;
};

} // namespace kb::ui
