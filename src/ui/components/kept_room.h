// The room of a block of result lines (what an action ended with: a count,
// the dives it left out, a failure) kept from the start, shown or empty: a
// result that appears, grows or goes moves nothing under it, so a click
// aimed below it lands where it was aimed. A result longer than the room
// scrolls inside it (the wheel, or the arrow keys once it is a Tab stop,
// which it is only while something is out of sight).
#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace kb::ui {

/// The lines a search dialog keeps for what it finds: three found devices
/// (two lines each, framed), or the longest message.
inline constexpr int kFoundListLines = 9;

class KeptRoom : public QScrollArea {
    Q_OBJECT

public:
    /// Room for `lines` lines of the room's font.
    explicit KeptRoom(int lines, QWidget* parent = nullptr);

    /// Adds a line (a label, or a widget of lines) under the others; it may
    /// be shown, hidden or changed at will.
    void addLine(QWidget* line);
    /// The parent of the lines.
    [[nodiscard]] QWidget* content() const { return m_content; }
    [[nodiscard]] int keptLines() const { return m_keptLines; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void keepHeight();
    void followOverflow();

    int m_keptLines;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_lines = nullptr;
};

} // namespace kb::ui
