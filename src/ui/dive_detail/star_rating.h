// Five stars showing a rating of 1 to 5: tappable (tapping the star of the
// current value clears the rating) or read-only, where unlit stars are drawn
// faint. An editable rating is one Tab stop: Right and Left light one star
// more or less, 1 to 5 set the rating, Home, 0, Delete and Backspace clear
// it and End gives five.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QPainter;

namespace kb::ui {

class StarRating : public QWidget {
    Q_OBJECT

public:
    using OnChanged = std::function<void(std::optional<std::int64_t>)>;

    /// How one star is drawn.
    struct StarLook {
        bool filled = false;
        double opacity = 1.0; ///< of the accent colour
    };

    /// `value` 0 and none both show five empty stars. Without `onChanged` a
    /// tap does nothing.
    StarRating(std::optional<std::int64_t> value, OnChanged onChanged, int starSize, bool readOnly,
               QWidget* parent = nullptr);

    [[nodiscard]] std::optional<std::int64_t> value() const { return m_value; }
    /// Shows another value (repaints only).
    void setValue(std::optional<std::int64_t> value);
    [[nodiscard]] bool isReadOnly() const { return m_readOnly; }

    /// Star `n` (1..5) as drawn for the current value.
    [[nodiscard]] StarLook look(int n) const;
    /// What a tap on star `n` reports: none when it is the current value.
    [[nodiscard]] std::optional<std::int64_t> tapResult(int n) const;

    /// What `key` makes of `value`: the new rating (none: cleared), or
    /// nothing when the key is not the rating's.
    [[nodiscard]] static std::optional<std::optional<std::int64_t>> keyResult(std::optional<std::int64_t> value,
                                                                              int key);

    /// A five-pointed star filling `box`.
    static void paintStar(QPainter& painter, const QRectF& box, const QColor& colour, bool filled);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void tap(int n);

    std::optional<std::int64_t> m_value;
    OnChanged m_onChanged;
    int m_starSize;
    bool m_readOnly;
    std::array<QAbstractButton*, 5> m_buttons{};
};

} // namespace kb::ui
