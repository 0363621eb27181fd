/*
 * Shows a star rating and, in its editable form, turns taps and keys into new ratings. The
 * read-only form has no children and draws its five stars in paintEvent, while the editable form
 * leaves the drawing to five child buttons that ask their owner's look and share paintStar. A tap
 * reports a result and leaves m_value as it was, so the holder has to answer with setValue before
 * the stars change. A key press stores the new value first and reports it afterwards.
 */
#include "ui/dive_detail/star_rating.h"

#include <QEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <algorithm>
#include <cmath>

#include "ui/components/component_style.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

// Strength of an unlit star in the read-only form; in the editable form unlit stars keep full
// strength and differ by being outlines.
constexpr double kFaintOpacity = 0.3;

// Looked up at paint time and not stored, so a repaint is enough to pick up the palette in force.
QColor accentOf(const QWidget* widget) { return toQColor(PaletteContext::palette(widget).accentPrimary); }

/// One tappable star: a compact button without padding, size + 4 square.
class StarButton : public QAbstractButton {
public:
    StarButton(const StarRating& owner, int n, int size, QWidget* parent)
        : QAbstractButton(parent)
        , m_owner(owner)
        , m_n(n)
        , m_size(size)
    {
        setFixedSize(size + 4, size + 4);
        setCursor(Qt::PointingHandCursor);
        // The rating is the one stop; its stars answer the pointer only.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Centres the star in the button: for size 20 the button is 24 wide, so the box starts at
        // (24 - 20) / 2 = 2.
        const QRectF box((width() - m_size) / 2.0, (height() - m_size) / 2.0, m_size, m_size);
        // The opacity from look is not needed here: buttons exist only in an editable rating,
        // where it is 1.0.
        StarRating::paintStar(painter, box, accentOf(this), m_owner.look(m_n).filled);
    }

private:
    // Kept as a reference because the button stores no rating itself; the owner is also its
    // parent, so the button is destroyed along with it.
    const StarRating& m_owner;
    int m_n;
    int m_size;
};

} // namespace

StarRating::StarRating(std::optional<std::int64_t> value, OnChanged onChanged, int starSize, bool readOnly,
                       QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_onChanged(std::move(onChanged))
    , m_starSize(starSize)
    , m_readOnly(readOnly)
{
    if (m_readOnly) {
        // Five plain stars with half a pixel on either side.
        setFixedSize(5 * (starSize + 1), starSize);
        // The entries of m_buttons stay null in this form, which setValue has to allow for.
        return;
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int n = 1; n <= 5; ++n) {
        auto* button = new StarButton(*this, n, starSize, this);
        button->setObjectName(QStringLiteral("star-%1").arg(n));
        connect(button, &QAbstractButton::clicked, this, [this, n] { tap(n); });
        row->addWidget(button);
        m_buttons.at(static_cast<std::size_t>(n - 1)) = button;
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The focus belongs to the rating since its buttons refuse it; without this no key would reach
    // keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Rating"));
}

// Does not call m_onChanged, so a holder may call it from inside that callback without starting a
// loop.
void StarRating::setValue(std::optional<std::int64_t> value)
{
    if (value == m_value)
        return;
    m_value = value;
    update();
    for (QAbstractButton* button : m_buttons) {
        if (button)
            button->update();
    }
}

// Star n is lit when the value reaches it: a value of 3 lights stars 1 to 3. The value is not
// clamped, so one above 5 simply lights all five.
StarRating::StarLook StarRating::look(int n) const
{
    const bool filled = m_value && *m_value >= n;
    if (m_readOnly)
        return {filled, filled ? 1.0 : kFaintOpacity};
    return {filled, 1.0};
}

std::optional<std::int64_t> StarRating::tapResult(int n) const
{
    if (m_value && *m_value == n)
        return std::nullopt;
    return n;
}

// Leaves m_value alone, so the stars keep their look until the holder calls setValue.
void StarRating::tap(int n)
{
    if (m_readOnly || !m_onChanged)
        return;
    const std::optional<std::int64_t> result = tapResult(n);
    invokeGuarded("Star rating", [&] { m_onChanged(result); });
}

// The two layers of the result must stay apart: an empty outer optional means the key is not
// handled, a filled one holding none means the rating is cleared. The last return builds the inner
// type first, which is why a 0 comes back as cleared and not as unhandled.
std::optional<std::optional<std::int64_t>> StarRating::keyResult(std::optional<std::int64_t> value, int key)
{
    // No rating counts as 0, so Right gives 1 and Left stays at 0.
    const std::int64_t now = value.value_or(0);
    std::int64_t next = now;
    switch (key) {
    case Qt::Key_Right:
        next = std::min<std::int64_t>(now + 1, 5);
        break;
    case Qt::Key_Left:
        next = std::max<std::int64_t>(now - 1, 0);
        break;
    case Qt::Key_Home:
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
    case Qt::Key_0:
        next = 0;
        break;
    case Qt::Key_End:
        next = 5;
        break;
    default:
        // The digit key codes are consecutive, so Key_3 - Key_0 is 3. Digits 6 to 9 fall through
        // as unhandled.
        if (key >= Qt::Key_1 && key <= Qt::Key_5) {
            next = key - Qt::Key_0;
            break;
        }
        return std::nullopt;
    }
    // No stars lit is no rating.
    return next > 0 ? std::optional<std::int64_t>(next) : std::nullopt;
}

void StarRating::keyPressEvent(QKeyEvent* event)
{
    // The keypad flag is masked out so that the number pad works too; with Ctrl, Alt or Shift held
    // the key goes to the base class.
    const auto result = m_readOnly || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier
        ? std::nullopt
        : keyResult(m_value, event->key());
    if (!result) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Accepted even when nothing changes, so Right at five stars does not travel on to the parent.
    event->accept();
    if (*result == m_value)
        return;
    // Shown at once: a second arrow goes on from this value, whenever the
    // holder's answer comes.
    setValue(*result);
    if (m_onChanged)
        invokeGuarded("Star rating", [&] { m_onChanged(*result); });
}

void StarRating::paintStar(QPainter& painter, const QRectF& box, const QColor& colour, bool filled)
{
    // For a box of 20 the outer radius is 9.2 and the inner about 3.86. The lower tips reach only
    // about 0.81 of the radius below the centre, so the centre is shifted down a little to balance
    // the star.
    const double outer = std::min(box.width(), box.height()) / 2.0 * 0.92;
    const double inner = outer * 0.42;
    const QPointF centre = box.center() + QPointF(0, outer * 0.06);
    QPainterPath path;
    // Ten corners, 36 degrees apart, alternate between the outer and inner radius. The first angle
    // points straight up because y grows downwards.
    for (int i = 0; i < 10; ++i) {
        const double radius = (i % 2 == 0) ? outer : inner;
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF p(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    painter.save();
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
    } else {
        // The outline grows with the star, 2 pixels for a box of 28, but is not thinner than 1.
        painter.setPen(QPen(colour, std::max(1.0, box.width() / 14.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawPath(path);
    painter.restore();
}

void StarRating::paintEvent(QPaintEvent*)
{
    if (!m_readOnly)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = accentOf(this);
    for (int n = 1; n <= 5; ++n) {
        const StarLook l = look(n);
        QColor colour = accent;
        colour.setAlphaF(static_cast<float>(l.opacity));
        // With size 14 the widget is 75 wide: star 1 starts at 0.5 and star 5 at 60.5, ending at
        // 74.5, so half a pixel is left at both ends.
        const QRectF box(0.5 + (n - 1) * (m_starSize + 1), 0, m_starSize, m_starSize);
        paintStar(painter, box, colour, l.filled);
    }
}

void StarRating::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (isThemeChange(event->type()))
        update();
}

} // namespace kb::ui
