/*
 * Words the mismatch warning and runs the dialog that shows it. showMixMismatchDialog opens the
 * window and suspends until its finished signal; meanwhile each of the three buttons goes through
 * answer, which stores the choice before it closes the dialog. The coroutine reads that choice
 * back only from an accepted dialog, so Cancel and a plain dismissal come out the same. The window
 * is frameless and translucent: the dialog paints its own rounded body, and a header child paints
 * the red top with the same corner radius.
 */
#include "ui/gas/mix_mismatch_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "analysis/gas/gas_naming.h"
#include "shearwater/ble/signal_wait.h"
#include "ui/components/app_icons.h"
#include "ui/components/component_button.h"
#include "ui/components/component_style.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

// Shared by the body and the header band; with two different values the red would stick out of the
// corners or leave a gap there.
constexpr qreal kRadius = 16;

QString mismatchOneDecimal(double v) { return QString::number(v, 'f', 1); }

// Built from the measured percentages, not the wanted ones. The message and the print button both
// use it, so they name the same mix.
QString analysedName(const model::GasAnalysis& analysis)
{
    return QString::fromStdString(analysis::gasMixName(analysis.o2Percent, analysis.hePercent));
}

/// The band across the top, clipped to the dialog's rounded corners.
class HeaderBand : public QWidget {
public:
    explicit HeaderBand(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("mix-mismatch-header"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(20, 14, 20, 14);
        layout->setSpacing(10);
        auto* icon = new QLabel(this);
        icon->setPixmap(tintedIcon(AppIcon::warning, Qt::white, 22, devicePixelRatioF()));
        layout->addWidget(icon);
        auto* title = new QLabel(QStringLiteral("Mix does not conform to analysis"), this);
        title->setObjectName(QStringLiteral("mix-mismatch-title"));
        title->setFont(textFont(16, 600));
        title->setWordWrap(true);
        title->setStyleSheet(
            QStringLiteral("color: #FFFFFF; background: transparent; font-size: 16px; font-weight: 600;"));
        layout->addWidget(title, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = rect();
        QPainterPath path;
        // The path ends one unit below the widget, so the straight lower edge is filled without a
        // soft seam towards the body; the excess is clipped away.
        path.moveTo(area.left(), area.bottom() + 1);
        path.lineTo(area.left(), area.top() + kRadius);
        // The control point is the square corner itself: the curve leaves the side kRadius below
        // it and meets the top edge kRadius to its right.
        path.quadTo(area.topLeft(), QPointF(area.left() + kRadius, area.top()));
        path.lineTo(area.right() - kRadius, area.top());
        path.quadTo(area.topRight(), QPointF(area.right(), area.top() + kRadius));
        path.lineTo(area.right(), area.bottom() + 1);
        path.closeSubpath();
        painter.fillPath(path, QColor::fromRgba(MixMismatchDialog::kHeaderRed));
    }
};

} // namespace

QString mismatchAnalysedText(const model::GasAnalysis& analysis)
{
    QString text = QStringLiteral("O2 ") + mismatchOneDecimal(analysis.o2Percent) + QStringLiteral(" %");
    // A missing wanted helium counts as 0, so the measured value alone then decides whether helium
    // is mentioned.
    const double wantedHe = analysis.targetHePercent.value_or(0);
    // NaN compares false with everything, so it needs its own test. Wanted 0 and measured 0.4
    // gives the oxygen part alone; wanted 35 and measured 0.2 adds ", He 0.2 %", because there the
    // absent helium matters.
    const bool measuredHeBelow = std::isnan(analysis.hePercent) || analysis.hePercent < 1;
    if (wantedHe < 1 && measuredHeBelow)
        return text;
    return text + QStringLiteral(", He ") + mismatchOneDecimal(analysis.hePercent) + QStringLiteral(" %");
}

QString mismatchMessage(const model::GasAnalysis& analysis)
{
    const std::optional<model::DesiredMix> wanted = analysis.desiredMix();
    const QString wantedName = wanted ? QString::fromStdString(wanted->name()) : QStringLiteral("?");
    const QString name = analysedName(analysis);
    return QStringLiteral("Desired ") + wantedName + QStringLiteral(", analysed ") + mismatchAnalysedText(analysis) +
           QStringLiteral(" (") + name + QStringLiteral("). The label will show ") + name + QStringLiteral(".");
}

MixMismatchDialog::MixMismatchDialog(const model::GasAnalysis& analysis, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("mix-mismatch-dialog"));
    setWindowTitle(QStringLiteral("Mix does not conform to analysis"));
    setModal(true);
    // Keeps the corners outside the rounded body see-through; paintEvent then has to fill
    // everything else.
    setAttribute(Qt::WA_TranslucentBackground);
    setMinimumWidth(380);
    setMaximumWidth(520);
    // Read once for the style sheets of the text and the flat buttons, while paintEvent looks the
    // palette up again at each paint.
    const ThemePalette palette = PaletteContext::palette(parent);
    auto* layout = new QVBoxLayout(this);
    // No margins here, so the header band reaches the window's edges; the body layout below brings
    // its own.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new HeaderBand(this));

    auto* body = new QVBoxLayout;
    body->setContentsMargins(24, 18, 24, 18);
    body->setSpacing(18);
    auto* text = new QLabel(mismatchMessage(analysis), this);
    text->setObjectName(QStringLiteral("mix-mismatch-text"));
    text->setWordWrap(true);
    text->setFont(textFont(14));
    text->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-size: 14px;")
                            .arg(toQColor(palette.textPrimary).name()));
    body->addWidget(text);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    const QString flat = QStringLiteral("QPushButton { background: transparent; border: none; color: %1;"
                                        " padding: 8px 10px; font-weight: 600; }")
                             .arg(toQColor(palette.accentPrimary).name());
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("mix-mismatch-cancel"));
    cancel->setStyleSheet(flat);
    auto* change = new QPushButton(QStringLiteral("Change desired mix"), this);
    change->setObjectName(QStringLiteral("mix-mismatch-change"));
    change->setStyleSheet(flat);
    // This button gets its action in the constructor, so it has no connect below like the other
    // two.
    auto* print = new AccentButton(QStringLiteral("Print as ") + analysedName(analysis),
                                   [this] { answer(MismatchChoice::printAnalysed); });
    print->setObjectName(QStringLiteral("mix-mismatch-print"));
    actions->addWidget(cancel);
    actions->addWidget(change);
    actions->addWidget(print);
    body->addLayout(actions);
    layout->addLayout(body);

    QObject::connect(cancel, &QPushButton::clicked, this, [this] { answer(MismatchChoice::cancel); });
    QObject::connect(change, &QPushButton::clicked, this, [this] { answer(MismatchChoice::changeMix); });
}

void MixMismatchDialog::answer(MismatchChoice choice)
{
    // Stored before closing: accept and reject emit finished, and the waiting coroutine may read
    // the choice from within that call.
    m_choice = choice;
    if (choice == MismatchChoice::cancel)
        reject();
    else
        accept();
}

void MixMismatchDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette palette = PaletteContext::palette(this);
    painter.setPen(QPen(toQColor(palette.border), 1));
    painter.setBrush(toQColor(palette.surfaceRaised));
    // The half pixel inset puts the one pixel pen on pixel centres, which keeps the outline sharp
    // and inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

QCoro::Task<MismatchChoice> showMixMismatchDialog(QWidget* context, model::GasAnalysis analysis)
{
    // The context is the dialog's parent and deletes it when destroyed. The guarded pointer turns
    // null if that happens during the wait, and the answer stays cancel.
    QPointer<MixMismatchDialog> dialog = new MixMismatchDialog(analysis, context);
    dialog->open();
    co_await shearwater::SignalWait(dialog.data(), &QDialog::finished, std::chrono::milliseconds(-1));
    MismatchChoice choice = MismatchChoice::cancel;
    if (dialog) {
        // Escape or any other close gives reject without a choice: cancel.
        if (dialog->result() == QDialog::Accepted)
            choice = dialog->choice();
        // Deferred, since this code may be running inside the dialog's own finished signal.
        dialog->deleteLater();
    }
    co_return choice;
}

} // namespace kb::ui
