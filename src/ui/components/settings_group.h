// A titled group of settings rows: the header, the rows with a divider
// between neighbours, then 8 px and a closing divider.
#pragma once

#include <QList>
#include <QWidget>

class QVBoxLayout;

namespace kb::ui {

class SectionHeader;

class SettingsGroup : public QWidget {
    Q_OBJECT

public:
    explicit SettingsGroup(const QString& title, const QList<QWidget*>& children = {}, QWidget* parent = nullptr);

    /// Appends a row below the others (with a divider above it when it is
    /// not the first). The group takes ownership.
    void addRow(QWidget* row);

    [[nodiscard]] int rowCount() const { return m_rowCount; }
    [[nodiscard]] SectionHeader* header() const { return m_header; }

private:
    SectionHeader* m_header = nullptr;
    QVBoxLayout* m_rows = nullptr;
    int m_rowCount = 0;
};

} // namespace kb::ui
