// The dialog that gives the selected dives their own numbers from a start
// number, or returns them to automatic numbering.
#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>

#include <cstdint>
#include <optional>
#include <variant>

class QLabel;
class QLineEdit;

namespace kb::ui {

struct RenumberApply {
    std::int64_t start = 1;
    bool operator==(const RenumberApply&) const = default;
};
struct RenumberReset {
    bool operator==(const RenumberReset&) const = default;
};
using RenumberResult = std::variant<RenumberApply, RenumberReset>;

/// The start number a field holds for `count` dives: the trimmed text as a
/// whole number; 1 when it does not read (empty, too long) or when its last
/// number would not fit 64 bits.
[[nodiscard]] std::int64_t renumberStart(const QString& text, std::int64_t count);
/// "Renumber 1 dive", "Renumber 3 dives".
[[nodiscard]] QString renumberTitle(int count);
/// "#5 → #7 · by date (oldest first)".
[[nodiscard]] QString renumberPreview(std::int64_t start, int count);

class RenumberDialog : public QDialog {
    Q_OBJECT
public:
    RenumberDialog(int count, QWidget* parent = nullptr);

    [[nodiscard]] std::int64_t start() const { return m_start; }
    [[nodiscard]] std::optional<RenumberResult> choice() const { return m_result; }

private:
    void update();

    int m_count;
    std::int64_t m_start = 1;
    std::optional<RenumberResult> m_result;
    QLineEdit* m_field = nullptr;
    QLabel* m_preview = nullptr;
};

/// Shows the dialog over `parent` and gives what it closed with; none for
/// Cancel or a dismissal.
QCoro::Task<std::optional<RenumberResult>> showRenumberDialog(QWidget* parent, int count);

} // namespace kb::ui
