// A small legend panel laid over a chart: one row per trace, a colour swatch
// and a name, on a translucent card.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <vector>

namespace kb::ui {

class ChartLegend : public QWidget {
public:
    struct Entry {
        QColor colour;
        QString label;
    };

    explicit ChartLegend(QWidget* parent = nullptr);

    void setEntries(std::vector<Entry> entries);
    [[nodiscard]] const std::vector<Entry>& entries() const { return m_entries; }
    /// The labels, top to bottom.
    [[nodiscard]] QStringList labels() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Entry> m_entries;
};

} // namespace kb::ui
