// The title above a group of content: upper case, accent colour, 4 px of
// space below.
#pragma once

#include "ui/components/painted_label.h"

namespace kb::ui {

class SectionHeader : public PaintedLabel {
    Q_OBJECT

public:
    explicit SectionHeader(const QString& title, QWidget* parent = nullptr);

    /// The title as the caller gave it (the label shows it upper-cased).
    [[nodiscard]] const QString& title() const { return m_title; }

private:
    QString m_title;
};

} // namespace kb::ui
