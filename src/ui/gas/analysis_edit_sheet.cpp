/*
 * Builds the form that edits one stored gas analysis, and opens it as a bottom sheet that is
 * awaited until it closes. The form edits a working copy (wanted mix, role, cylinder and the text
 * fields) beside the analysis as it was loaded, and each change of mix, role or cylinder ends in
 * refresh(), which brings the widgets in line with the members. write() and deleteAnalysis() check
 * the busy flag, set it, and run their database call through the optional write runner. On success
 * they emit outcomeReported before closeIfOpen, because showAnalysisEditSheet() stores the
 * reported outcome and returns it once the sheet has finished. On failure they put the message in
 * m_error and clear the busy flag, so the form stays usable.
 */
#include "ui/gas/analysis_edit_sheet.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "analysis/gas/gas_entry.h"
#include "analysis/gas/gas_naming.h"
#include "data/db/dao/gas_analyses_dao.h"
#include "shearwater/ble/signal_wait.h"
#include "ui/components/app_icons.h"
#include "ui/components/component_button.h"
#include "ui/components/component_style.h"
#include "ui/components/saved_over_notice.h"
#include "ui/gas/analysis_field_box.h"
#include "ui/gas/desired_mix_picker.h"
#include "ui/gas/gas_status_colors.h"
#include "ui/shell/bottom_sheet.h"
#include "ui/shell/message_bar.h"
#include "ui/theme/app_theme.h"
#include "ui/util/text_input.h"
#include "ui/components/row_menu.h"
#include "util/error_text.h"

namespace kb::ui {

namespace {

// Used by both the measured panel and the delete question, so the two name the mix in the same
// way.
QString mixName(const model::GasAnalysis& a)
{
    return QString::fromStdString(analysis::gasMixName(a.o2Percent, a.hePercent));
}

/// The window's style sheet sets every label's font: a label with its own
/// type says so in a style sheet of its own.
QString labelStyle(const QFont& font, const QColor& colour)
{
    // Style sheet sizes are written in pixels here. A font set in points reports a pixel size of
    // -1, so its point size is converted by dividing by kPointsPerPixel and rounding.
    return QStringLiteral("color: %1; background: transparent; font-family: '%2'; font-size: %3px; font-weight: %4;")
        .arg(colour.name(), font.family())
        .arg(font.pixelSize() > 0 ? font.pixelSize() : static_cast<int>(std::lround(font.pointSizeF() / kPointsPerPixel)))
        .arg(font.weight());
}

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(labelStyle(font, colour));
    return label;
}

QPushButton* flatButton(const QString& text, const QString& key, const QColor& colour, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setCursor(Qt::PointingHandCursor);
    // The disabled text is the same colour with alpha 90 of 255. It is written as #AARRGGBB, so
    // pure red becomes #5aff0000.
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: %1;"
                                         " padding: 8px 12px; font-weight: 600; }"
                                         " QPushButton:disabled { color: %2; }")
                              .arg(colour.name(), QColor(colour.red(), colour.green(), colour.blue(), 90).name(
                                                      QColor::HexArgb)));
    return button;
}

QLineEdit* bareField(const QString& key, const QString& text, const QString& hint, QWidget* parent)
{
    auto* field = new QLineEdit(text, parent);
    field->setObjectName(key);
    field->setAccessibleName(key);
    analysisBareDecoration(field, hint);
    return field;
}

/// A scroll area as tall as its form wants, so the sheet sizes itself to the
/// form and scrolls only when the window is shorter.
class SheetScroll : public QScrollArea {
public:
    /// `width` is the width the sheet will have over its window.
    SheetScroll(QWidget* form, int width)
        : m_width(width)
    {
        setObjectName(QStringLiteral("analysis-edit-scroll"));
        // The scroll area takes ownership of the form here and deletes it together with itself.
        setWidget(form);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The sheet is sized to the form; a bar would only narrow it. A form
        // taller than the window still scrolls with the wheel and with focus.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        // Has to come after setWidget(), which switches the form's own background filling on.
        form->setAutoFillBackground(false);
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        // Sized with the fonts of the style sheets, which apply at polish.
        widget()->ensurePolished();
        // Chips and wrapped texts make the form's height depend on its width.
        const QSize inner = widget()->sizeHint();
        // The height is asked for at the width the sheet will get, not at the form's preferred
        // width, since wrapping at another width gives another number of lines. The largest of the
        // three heights wins: 600 for the width, 580 preferred and 590 minimum give 600, and 624
        // with the slack.
        const int height = widget()->hasHeightForWidth() ? widget()->heightForWidth(m_width) : inner.height();
        // A little slack: a scroll bar for a few pixels would narrow the form.
        return {m_width, std::max({height, inner.height(), widget()->minimumSizeHint().height()}) + 24};
    }

private:
    // Fixed at construction, so the size hint does not follow a later resize of the window.
    int m_width;
};

} // namespace

// ---- AnalysisEditSheet

QString AnalysisEditSheet::pressureText(std::optional<double> bar)
{
    // NaN and infinity are dropped first, because the whole-number test below would let infinity
    // through its floor comparison and no pressure text could stand for either.
    if (!bar || !std::isfinite(*bar))
        return {};
    // The limit keeps the cast to long long in range; converting a double that does not fit is
    // undefined. Below 1e15 a double also holds each whole number exactly, so 232.0 becomes "232"
    // without loss.
    if (*bar == std::floor(*bar) && std::fabs(*bar) < 1e15)
        return QString::number(static_cast<long long>(*bar));
    // Writes the fewest digits that read back as the same double, with a decimal point whatever
    // the system locale is.
    return QString::number(*bar, 'g', QLocale::FloatingPointShortest);
}

// The working copies are read from m_analysis, not from the parameter, which has been moved from
// by then. This relies on m_analysis being declared before them in the class, because members are
// initialised in declaration order. The widgets are all created before the closing refresh(),
// which uses most of them without a null check.
AnalysisEditSheet::AnalysisEditSheet(db::GasAnalysesDao& dao, model::GasAnalysis analysis,
                                     std::vector<model::DesiredMix> mixOptions,
                                     std::optional<QString> suggestedAnalysedBy, bool canPrint, QWidget* parent)
    : QWidget(parent)
    , m_dao(dao)
    , m_analysis(std::move(analysis))
    , m_canPrint(canPrint)
    , m_desired(m_analysis.desiredMix())
    , m_role(m_analysis.gasRole)
    , m_cylinderId(m_analysis.cylinderId)
{
    setObjectName(QStringLiteral("analysis-edit-sheet"));
    // The colours are resolved once, through the parent given here, and are baked into the style
    // sheets; nothing in this class restyles the form later.
    const ThemePalette palette = PaletteContext::palette(parent);
    const QColor primary = toQColor(palette.textPrimary);
    const QColor muted = toQColor(palette.textMuted);
    const QColor red = QColor::fromRgba(gas_colors::kRed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* title = textLabel(QStringLiteral("Edit analysis"), textFont(20, 600), primary, this);
    title->setObjectName(QStringLiteral("analysis-edit-title"));
    layout->addWidget(title);
    layout->addWidget(buildMeasured());

    layout->addWidget(textLabel(QStringLiteral("Mix (optional)"), textFont(11, 500), muted, this));
    // A pick comes back through setDesired(), whose refresh() hands m_desired to the picker again,
    // so the picker and the working copy agree.
    m_picker = new DesiredMixPicker(std::move(mixOptions), m_desired,
                                    [this](const std::optional<model::DesiredMix>& mix) { setDesired(mix); }, false,
                                    this);
    layout->addWidget(m_picker);
    // The grade and the 21/0 mix are only placeholders. The refresh() at the end of the
    // constructor either replaces them with the real verdict or hides the widget.
    m_verdict = new AnalysisVerdict({}, model::DesiredMix{21, 0}, std::nullopt, this);
    layout->addWidget(m_verdict);

    // Role: two segments, exactly one selected.
    auto* roleRow = new QWidget(this);
    roleRow->setObjectName(QStringLiteral("analysis-edit-role"));
    auto* roleLayout = new QHBoxLayout(roleRow);
    roleLayout->setContentsMargins(0, 0, 0, 0);
    roleLayout->setSpacing(0);
    auto* roles = new QButtonGroup(roleRow);
    roles->setExclusive(true);
    const QColor accent = toQColor(palette.accentPrimary);
    // Filled in two steps: the three values given here replace %1 to %3 together and leave %4,
    // which each button then fills with its own rounded corners. An accent of 10, 132, 255 gives
    // rgba(10, 132, 255, 60) for the checked segment.
    const QString segment = QStringLiteral(
                                "QPushButton { background: transparent; border: 1px solid %1; color: %2; padding: 7px 12px;"
                                " font-weight: 500; %4 }"
                                " QPushButton:checked { background: rgba(%3, 60); color: %2; font-weight: 600; }")
                                .arg(toQColor(palette.border).name(), primary.name(),
                                     QStringLiteral("%1, %2, %3").arg(accent.red()).arg(accent.green()).arg(accent.blue()));
    m_diluent = new QPushButton(QStringLiteral("Diluent"), roleRow);
    m_diluent->setObjectName(QStringLiteral("analysis-edit-role-diluent"));
    m_diluent->setStyleSheet(segment.arg(QStringLiteral("border-top-left-radius: 16px; border-bottom-left-radius: 16px;")));
    m_bailout = new QPushButton(QStringLiteral("Bailout/deco"), roleRow);
    m_bailout->setObjectName(QStringLiteral("analysis-edit-role-bailout"));
    // The left border is left out because the Diluent segment already draws the shared edge; with
    // both, the line would be twice as thick.
    m_bailout->setStyleSheet(
        segment.arg(QStringLiteral("border-top-right-radius: 16px; border-bottom-right-radius: 16px; border-left: none;")));
    for (QPushButton* button : {m_diluent, m_bailout}) {
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        roles->addButton(button);
        roleLayout->addWidget(button, 1);
    }
    // clicked comes from the user and not from setChecked(), so refresh() can set the segments
    // without running these handlers again.
    QObject::connect(m_diluent, &QPushButton::clicked, this, [this] {
        m_role = model::GasRole::diluent;
        refresh();
    });
    QObject::connect(m_bailout, &QPushButton::clicked, this, [this] {
        m_role = model::GasRole::bailout;
        refresh();
    });
    layout->addWidget(roleRow);

    m_cylinder = new QComboBox;
    m_cylinder->setObjectName(QStringLiteral("analysis-edit-cylinder"));
    // The width hint comes from the 12 characters set below and not from the longest entry, so a
    // long cylinder label cannot widen the form.
    m_cylinder->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_cylinder->setMinimumContentsLength(12);
    keepListInsideWindow(*m_cylinder);
    m_cylinder->setFrame(false);
    m_cylinder->setStyleSheet(QStringLiteral("QComboBox { border: none; background: transparent; padding: 0px;"
                                             " color: %1; font-size: 14px; }")
                                  .arg(primary.name()));
    layout->addWidget(new AnalysisFieldBox(QStringLiteral("Cylinder (optional)"), m_cylinder, nullptr, false, this));
    // activated is emitted for a choice by the user only. The setCurrentIndex() in refresh() does
    // not raise it, so showing a state never counts as choosing a cylinder.
    QObject::connect(m_cylinder, &QComboBox::activated, this, [this](int index) {
        const QVariant data = m_cylinder->itemData(index);
        // "No cylinder" is added without item data, so its invalid QVariant becomes an empty id;
        // the other entries carry their cylinder id as text.
        const std::optional<std::string> id =
            data.isValid() ? std::optional(data.toString().toStdString()) : std::nullopt;
        util::runLogged("Analysis edit sheet: choosing a cylinder", [this, &id] { selectCylinder(id); });
    });

    // Analysed by: blank while it needs sign-off takes the suggestion.
    QString diver = QString::fromStdString(m_analysis.analysedBy.value_or(std::string())).trimmed();
    // From here on the suggestion is ordinary field text: it enables the sign-off buttons at once,
    // and a plain Save passes it on as the analyst too.
    if (diver.isEmpty() && m_analysis.needsSignoff)
        diver = suggestedAnalysedBy.value_or(QString());
    m_diver = bareField(QStringLiteral("analysis-edit-diver"), diver, {}, this);
    m_fill = bareField(QStringLiteral("analysis-edit-pressure"), pressureText(m_analysis.fillPressureBar), {}, this);
    // Only a hint for on-screen keyboards. Other text can still be typed, and parseFillPressure()
    // decides what is accepted.
    m_fill->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    auto* pair = new QHBoxLayout;
    pair->setSpacing(8);
    pair->addWidget(new AnalysisFieldBox(QStringLiteral("Analysed by"), m_diver, m_diver, false, this), 1);
    m_fillBox = new AnalysisFieldBox(QStringLiteral("Fill pressure (bar)"), m_fill, m_fill, false, this);
    pair->addWidget(m_fillBox, 1);
    layout->addLayout(pair);
    m_fillError = textLabel(QStringLiteral("Enter a pressure in bar"), textFont(12), red, this);
    m_fillError->setObjectName(QStringLiteral("analysis-edit-pressure-error"));
    m_fillError->setAlignment(Qt::AlignRight);
    // The messages below come and go with what is typed or with a failed
    // write; each keeps its room, so no field or button moves under the
    // pointer.
    keepRoomWhileHidden(m_fillError);
    layout->addWidget(m_fillError);

    m_forWhom = bareField(QStringLiteral("analysis-edit-for"),
                          QString::fromStdString(m_analysis.analysedFor.value_or(std::string())),
                          QStringLiteral("Who the gas is for"), this);
    layout->addWidget(new AnalysisFieldBox(QStringLiteral("For (optional)"), m_forWhom, m_forWhom, false, this));
    m_notes = bareField(QStringLiteral("analysis-edit-notes"), QString::fromStdString(m_analysis.notes.value_or(std::string())),
                        {}, this);
    layout->addWidget(new AnalysisFieldBox(QStringLiteral("Notes"), m_notes, m_notes, false, this));
    // Connected once the starting texts are in place, so filling the fields cannot call refresh()
    // while the buttons it uses are still null. The recipient and notes fields need no connection,
    // because nothing in refresh() depends on them.
    QObject::connect(m_diver, &QLineEdit::textChanged, this, [this] { refresh(); });
    QObject::connect(m_fill, &QLineEdit::textChanged, this, [this] { refresh(); });

    m_errorLabel = textLabel({}, textFont(13), red, this);
    m_errorLabel->setObjectName(QStringLiteral("analysis-edit-error"));
    m_errorLabel->setWordWrap(true);
    keepRoomForLines(m_errorLabel, 2);
    layout->addWidget(m_errorLabel);

    // The hint and the sign-off buttons exist only for an analysis that needs sign-off, and the
    // printing one only if canPrint is set as well. Otherwise their pointers stay null, which is
    // why refresh() tests them.
    if (m_analysis.needsSignoff) {
        m_signoffHint = textLabel(QStringLiteral("To sign off, add who analysed it."), textFont(12), muted, this);
        m_signoffHint->setObjectName(QStringLiteral("analysis-edit-signoff-hint"));
        keepRoomWhileHidden(m_signoffHint);
        layout->addWidget(m_signoffHint);
        m_signoff = new AccentButton(QStringLiteral("Sign off"), [this] { write(AnalysisEditOutcome::signedOff); },
                                     AppIcon::check);
        m_signoff->setObjectName(QStringLiteral("analysis-edit-signoff"));
        layout->addWidget(m_signoff);
        if (m_canPrint) {
            m_signoffPrint = new GhostButton(QStringLiteral("Sign off and print"),
                                             [this] { write(AnalysisEditOutcome::signOffAndPrint); });
            m_signoffPrint->setObjectName(QStringLiteral("analysis-edit-signoff-print"));
            layout->addWidget(m_signoffPrint);
        }
    }

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(4);
    m_delete = flatButton(QStringLiteral("Delete"), QStringLiteral("analysis-edit-delete"), red, this);
    bottom->addWidget(m_delete);
    bottom->addStretch(1);
    m_cancel = flatButton(QStringLiteral("Cancel"), QStringLiteral("analysis-edit-cancel"), accent, this);
    bottom->addWidget(m_cancel);
    const auto save = [this] { write(AnalysisEditOutcome::saved); };
    // With a sign-off pending the sign-off buttons are the main actions.
    if (m_analysis.needsSignoff)
        m_save = new GhostButton(QStringLiteral("Save"), save);
    else
        m_save = new AccentButton(QStringLiteral("Save"), save);
    m_save->setObjectName(QStringLiteral("analysis-edit-save"));
    // Enter from a field gives the main answer, never Delete or Cancel.
    (m_signoff ? m_signoff : m_save)->setDefault(true);
    bottom->addWidget(m_save);
    layout->addLayout(bottom);
    QObject::connect(m_cancel, &QPushButton::clicked, this, &AnalysisEditSheet::cancelRequested);
    QObject::connect(m_delete, &QPushButton::clicked, this, [this] {
        // The pointer is a parameter and not a capture: parameters are copied into the coroutine
        // frame, while captures would die with this temporary lambda at the first suspension. The
        // returned task is dropped, so exceptions have to end in the catch below.
        [](QPointer<AnalysisEditSheet> self) -> QCoro::Task<void> {
            try {
                // self is used only here, before the first suspension. When the coroutine resumes
                // the sheet may be gone, and nothing after this line touches it.
                auto task = self->deleteAnalysis();
                co_await std::move(task);
            } catch (...) {
                util::logFailure("Analysis edit sheet: delete", std::current_exception());
            }
        }(QPointer<AnalysisEditSheet>(this));
    });

    try {
        m_choices = m_dao.listCylinderChoices();
    } catch (...) {
        util::logFailure("Analysis edit sheet: loading the cylinders", std::current_exception());
    }
    // Must run after the choices are loaded and before refresh(), which looks up the chosen
    // cylinder among these items.
    fillCylinderItems();
    refresh();
}

// The panel shows the measurement itself, which this form does not edit. It is built once from
// m_analysis and refresh() leaves it alone.
QWidget* AnalysisEditSheet::buildMeasured()
{
    // parentWidget() is still the parent handed to the constructor here, because
    // showAnalysisEditSheet() detaches the form only after construction.
    const ThemePalette palette = PaletteContext::palette(parentWidget());
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("analysis-edit-measured"));
    panel->setAttribute(Qt::WA_StyledBackground, true);
    // The selector names this one object, so the background and rounded corners are not passed on
    // to the labels inside the panel.
    panel->setStyleSheet(QStringLiteral("QWidget#analysis-edit-measured { background: %1; border-radius: 8px; }")
                             .arg(toQColor(palette.surfaceRaised).name()));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(4);

    auto* first = new QHBoxLayout;
    auto* name = textLabel(mixName(m_analysis), numberFont(26, 600), toQColor(palette.textPrimary), panel);
    name->setObjectName(QStringLiteral("analysis-edit-measured-name"));
    first->addWidget(name, 1);
    // One colour marks the state three times: in the icon, in the text and, at alpha 40 of 255, as
    // the tint behind them.
    const QColor pillColour = QColor::fromRgba(m_analysis.stable ? gas_colors::kGreen : gas_colors::kOrange);
    auto* pill = new QWidget(panel);
    pill->setObjectName(QStringLiteral("analysis-edit-stability"));
    pill->setAttribute(Qt::WA_StyledBackground, true);
    pill->setStyleSheet(QStringLiteral("QWidget#analysis-edit-stability { background: rgba(%1, %2, %3, 40);"
                                       " border-radius: 11px; }")
                            .arg(pillColour.red())
                            .arg(pillColour.green())
                            .arg(pillColour.blue()));
    auto* pillLayout = new QHBoxLayout(pill);
    pillLayout->setContentsMargins(8, 3, 10, 3);
    pillLayout->setSpacing(4);
    auto* icon = new QLabel(pill);
    icon->setPixmap(tintedIcon(m_analysis.stable ? AppIcon::check : AppIcon::warning, pillColour, 14,
                               devicePixelRatioF()));
    pillLayout->addWidget(icon);
    auto* pillText = textLabel(m_analysis.stable ? QStringLiteral("Stable") : QStringLiteral("Not stable"),
                               textFont(12, 600), pillColour, pill);
    pillText->setObjectName(QStringLiteral("analysis-edit-stability-text"));
    pillLayout->addWidget(pillText);
    first->addWidget(pill, 0, Qt::AlignVCenter);
    layout->addLayout(first);

    // Fixed to one decimal with a decimal point: O2 32.04 and He 0 read "O2 32.0 %   He 0.0 %".
    const auto decimal = [](double v) { return QString::number(v, 'f', 1); };
    auto* percentages = textLabel(QStringLiteral("O2 ") + decimal(m_analysis.o2Percent) + QStringLiteral(" %   He ") +
                                      decimal(m_analysis.hePercent) + QStringLiteral(" %"),
                                  numberFont(14), toQColor(palette.textPrimary), panel);
    percentages->setObjectName(QStringLiteral("analysis-edit-measured-percent"));
    layout->addWidget(percentages);

    // The raw tick count is handed over as milliseconds, so analysedAt has to keep a millisecond
    // resolution for this to stay right.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(m_analysis.analysedAt.time_since_epoch().count()).toLocalTime();
    // The locale is fixed to English, so the month names match the rest of the form whatever the
    // system language is.
    QString when = QLocale(QLocale::English).toString(at, QStringLiteral("d MMM yyyy, HH:mm"));
    if (m_analysis.tempC)
        when += QStringLiteral(" · ") + decimal(*m_analysis.tempC) + QStringLiteral(" °C");
    auto* time = textLabel(when, textFont(12), toQColor(palette.textSecondary), panel);
    time->setObjectName(QStringLiteral("analysis-edit-measured-time"));
    layout->addWidget(time);
    return panel;
}

void AnalysisEditSheet::fillCylinderItems()
{
    m_cylinder->clear();
    // Must stay at index 0 and without data: refresh() falls back to index 0 when no cylinder is
    // chosen or the id is not in the list, and the activated handler reads missing data as no
    // cylinder.
    m_cylinder->addItem(QStringLiteral("No cylinder"));
    const auto listed = [this](const std::string& id) {
        return std::any_of(m_choices.begin(), m_choices.end(),
                           [&](const model::CylinderChoice& c) { return c.id == id; });
    };
    // The analysis's own cylinder stays choosable when the register no
    // longer offers it (deleted, or not synced here yet).
    if (m_analysis.cylinderId && !listed(*m_analysis.cylinderId))
        m_cylinder->addItem(QString::fromStdString(m_analysis.cylinderDisplay().value_or("Unknown cylinder")),
                            QString::fromStdString(*m_analysis.cylinderId));
    for (const model::CylinderChoice& choice : m_choices)
        m_cylinder->addItem(QString::fromStdString(choice.label), QString::fromStdString(choice.id));
}

// Uses the same parser as write(), so the buttons are enabled for exactly the texts that write()
// will accept.
bool AnalysisEditSheet::pressureValid() const
{
    return analysis::parseFillPressure(m_fill->text().toStdString()).valid;
}

void AnalysisEditSheet::setDesired(const std::optional<model::DesiredMix>& mix)
{
    m_desired = mix;
    refresh();
}

void AnalysisEditSheet::selectCylinder(const std::optional<std::string>& id)
{
    // Picking the current cylinder again changes nothing; otherwise it would overwrite a role the
    // user had set by hand since.
    if (id == m_cylinderId)
        return;
    // Stays null for "No cylinder" and for the analysis's own cylinder when the register does not
    // list it. Role and wanted mix are then left as they are.
    const model::CylinderChoice* choice = nullptr;
    if (id) {
        for (const model::CylinderChoice& c : m_choices)
            if (c.id == *id)
                choice = &c;
    }
    m_cylinderId = id;
    if (choice) {
        // The view points into the entry in m_choices, which is filled only in the constructor, so
        // it stays valid here. An entry without a role passes an empty optional on to
        // gasRoleFromDb().
        const std::optional<std::string_view> roleText =
            choice->role ? std::optional<std::string_view>(*choice->role) : std::nullopt;
        m_role = model::gasRoleFromDb(roleText);
    }
    // Shows the new cylinder and role first, so they stand even if the lookup below fails or finds
    // no mix. The lookup runs only while no mix is set, so it cannot replace one the user picked.
    refresh();
    if (choice && !m_desired)
        takeLatestMix(choice->id);
}

void AnalysisEditSheet::takeLatestMix(const std::string& cylinderId)
{
    std::vector<model::GasAnalysis> analyses;
    try {
        analyses = m_dao.list(cylinderId);
    } catch (...) {
        util::logFailure("Analysis edit sheet: reading the cylinder's analyses", std::current_exception());
        return;
    }
    // The user may have moved on meanwhile: then nothing changes.
    if (m_cylinderId != cylinderId || m_desired)
        return;
    // The first match wins, so "newest" rests on the order in which list() returns the analyses.
    // With this analysis first, then one without a wanted mix, then one with 18/45, the first two
    // are passed over and 18/45 is taken.
    for (const model::GasAnalysis& other : analyses) {
        if (other.id == m_analysis.id)
            continue;
        if (const auto mix = other.desiredMix()) {
            m_desired = mix;
            // Replaces the role that selectCylinder() has just taken from the cylinder's entry:
            // the role the gas was last analysed for goes with its mix.
            m_role = other.gasRole;
            refresh();
            return;
        }
    }
}

void AnalysisEditSheet::setBusy(bool busy)
{
    m_busy = busy;
    refresh();
}

// The runner has to call the function before it returns and must not keep it. The callers capture
// local variables by reference and read the result right afterwards, and their catch blocks see
// only what is thrown during this call.
void AnalysisEditSheet::runWrite(const std::function<void()>& write)
{
    if (m_runWrite)
        m_runWrite(write);
    else
        write();
}

// The checks repeat what refresh() shows through disabled buttons, because this method is public
// and can be called without a button. A refused call returns silently and leaves the form
// unchanged.
void AnalysisEditSheet::write(AnalysisEditOutcome outcome)
{
    if (m_busy)
        return;
    const analysis::FillPressureInput fill = analysis::parseFillPressure(m_fill->text().toStdString());
    if (!fill.valid)
        return;
    const bool signOff = outcome == AnalysisEditOutcome::signedOff || outcome == AnalysisEditOutcome::signOffAndPrint;
    const std::optional<std::string> analysedBy = trimmedOrNone(m_diver->text());
    // Sign-off needs a name, while a plain Save goes through without one.
    if (signOff && !analysedBy)
        return;
    // Cleared before setBusy(), whose refresh() then also removes the old message from the label.
    m_error.reset();
    setBusy(true);
    model::GasAnalysisEdit edit;
    edit.desiredMix = m_desired;
    edit.gasRole = m_role;
    edit.analysedBy = analysedBy;
    edit.notes = trimmedOrNone(m_notes->text());
    edit.cylinderId = m_cylinderId;
    edit.fillPressureBar = fill.bar;
    edit.analysedFor = trimmedOrNone(m_forWhom->text());
    edit.signOff = signOff;
    db::SavedEdit saved;
    // The loaded analysis goes along with the edit as the state the changes are measured against.
    // m_analysis is not updated afterwards, so a retry after a failure compares with the same
    // starting point.
    try {
        // Only the fields changed here are written: another device's or
        // another page's edit of this analysis meanwhile keeps its fields.
        runWrite([&] { saved = m_dao.saveEdit(m_analysis, edit); });
    } catch (...) {
        // Set before setBusy(false), because the refresh() in there is what puts the message on
        // screen and enables the buttons again.
        m_error = QStringLiteral("Save failed: ") + QString::fromStdString(util::errorText(std::current_exception()));
        setBusy(false);
        return;
    }
    if (saved.recordGone) {
        // The sheet stays with the diver's values, so nothing typed is lost.
        m_error = deletedMeanwhileNotice(QStringLiteral("this analysis"));
        setBusy(false);
        return;
    }
    // Stays empty when no other writer's value was replaced, and then no notice is signalled.
    m_savedOver = savedOverNotice(saved.overwritten, QStringLiteral("this analysis"));
    if (!m_savedOver.isEmpty())
        Q_EMIT savedOver(m_savedOver);
    // Busy stays on: the sheet is closing.
    Q_EMIT outcomeReported(outcome);
    Q_EMIT closeIfOpen();
}

// The sheet or the question can be destroyed while this waits, for instance when the window
// closes, so both are held by QPointer and tested after the wait before they are used.
QCoro::Task<void> AnalysisEditSheet::deleteAnalysis()
{
    if (m_busy)
        co_return;
    m_error.reset();
    // Set before the question opens, so neither a save nor a second delete can start while it is
    // waiting for an answer.
    setBusy(true);
    QPointer<AnalysisEditSheet> self(this);
    QPointer<AnalysisDeleteDialog> dialog = new AnalysisDeleteDialog(mixName(m_analysis), this);
    dialog->open();
    co_await shearwater::SignalWait(dialog.data(), &QDialog::finished, std::chrono::milliseconds(-1));
    // Only an explicit Delete counts as yes. Cancel, Escape or a dialog that has vanished all
    // leave the analysis in place.
    const bool yes = dialog && dialog->result() == QDialog::Accepted;
    if (dialog)
        dialog->deleteLater();
    // With the sheet gone its members are gone too, so this test has to come before the first use
    // of any of them.
    if (!self)
        co_return;
    if (!yes) {
        setBusy(false);
        co_return;
    }
    try {
        runWrite([this] { m_dao.softDelete(m_analysis.id); });
    } catch (...) {
        m_error = QStringLiteral("Delete failed: ") + QString::fromStdString(util::errorText(std::current_exception()));
        setBusy(false);
        co_return;
    }
    Q_EMIT outcomeReported(AnalysisEditOutcome::deleted);
    // The question was hidden before it emitted finished, so the sheet can be the active modal
    // widget again, which the closeIfOpen handler requires before it closes.
    Q_EMIT closeIfOpen();
}

// The one place that turns state into widgets. It can be called at any time after construction and
// as often as needed, because it reads the members and field texts and changes neither.
void AnalysisEditSheet::refresh()
{
    m_picker->setSelected(m_desired);
    // A wanted mix cannot be graded against NaN or infinity, so the verdict is hidden when either
    // measured percentage is not finite.
    const bool finite = std::isfinite(m_analysis.o2Percent) && std::isfinite(m_analysis.hePercent);
    if (m_desired && finite)
        m_verdict->setVerdict(analysis::gradeMix(m_desired->o2, m_desired->he, m_analysis.o2Percent,
                                                 m_analysis.hePercent),
                              *m_desired);
    m_verdict->setVisible(m_desired && finite);
    // Unchecking the checked button of an exclusive group has no effect. When the role changes
    // from diluent to bailout, this call is ignored and checking Bailout below is what releases
    // Diluent.
    m_diluent->setChecked(m_role == model::GasRole::diluent);
    m_bailout->setChecked(m_role == model::GasRole::bailout);
    int index = 0;
    if (m_cylinderId) {
        // findData() returns -1 for an unknown id, which would leave the box with no entry
        // selected; index 0 is shown instead, while m_cylinderId keeps its value.
        const int found = m_cylinder->findData(QString::fromStdString(*m_cylinderId));
        index = found >= 0 ? found : 0;
    }
    m_cylinder->setCurrentIndex(index);

    const bool valid = pressureValid();
    const bool diverBlank = m_diver->text().trimmed().isEmpty();
    m_fillBox->setError(!valid);
    m_fillError->setVisible(!valid);
    showInKeptRoom(m_errorLabel, m_error.value_or(QString()));
    if (m_signoffHint)
        m_signoffHint->setVisible(diverBlank);
    // With a valid pressure and a blank name, Save is enabled, both sign-off buttons are disabled
    // and the hint is visible. Typing a name hides the hint and enables them.
    const bool canSignOff = !m_busy && valid && !diverBlank;
    if (m_signoff)
        m_signoff->setEnabled(canSignOff);
    if (m_signoffPrint)
        m_signoffPrint->setEnabled(canSignOff);
    m_delete->setEnabled(!m_busy);
    m_cancel->setEnabled(!m_busy);
    m_save->setEnabled(!m_busy && valid);
    m_picker->setEnabled(!m_busy);
}

// ---- AnalysisDeleteDialog

AnalysisDeleteDialog::AnalysisDeleteDialog(const QString& mixName, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("analysis-delete-dialog"));
    setWindowTitle(QStringLiteral("Delete this analysis?"));
    setModal(true);
    setMinimumWidth(320);
    const ThemePalette palette = PaletteContext::palette(parent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto* title = textLabel(QStringLiteral("Delete this analysis?"), textFont(18, 600), toQColor(palette.textPrimary), this);
    title->setObjectName(QStringLiteral("analysis-delete-title"));
    layout->addWidget(title);
    auto* text = textLabel(mixName + QStringLiteral(" is removed from the log."), textFont(14),
                           toQColor(palette.textSecondary), this);
    text->setObjectName(QStringLiteral("analysis-delete-text"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = flatButton(QStringLiteral("Cancel"), QStringLiteral("analysis-delete-cancel"),
                              toQColor(palette.accentPrimary), this);
    auto* confirm = flatButton(QStringLiteral("Delete"), QStringLiteral("analysis-delete-confirm"),
                               QColor::fromRgba(gas_colors::kRed), this);
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    layout->addLayout(actions);
    // Both buttons end the dialog through QDialog's result, which deleteAnalysis() reads after
    // finished. The dialog itself deletes nothing.
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
}

// ---- showAnalysisEditSheet

QCoro::Task<AnalysisEditOutcome> showAnalysisEditSheet(QWidget* context, model::GasAnalysis analysis,
                                                       db::GasAnalysesDao& dao,
                                                       std::vector<model::DesiredMix> mixOptions,
                                                       std::optional<QString> suggestedAnalysedBy, bool canPrint,
                                                       AnalysisWriteRunner runWrite)
{
    // Starts as cancelled, so closing the sheet without a report gives that answer. It is shared
    // with the connection below, which can outlive this coroutine's frame.
    auto outcome = std::make_shared<AnalysisEditOutcome>(AnalysisEditOutcome::cancelled);
    // The form keeps a reference to dao, so the dao has to live at least as long as the sheet. The
    // context is passed as parent so that the constructor can resolve its palette.
    auto* form = new AnalysisEditSheet(dao, std::move(analysis), std::move(mixOptions), std::move(suggestedAnalysedBy),
                                       canPrint, context);
    // Detached from the context before it moves into the scroll area; until then no parent owns
    // the form.
    form->setParent(nullptr);
    form->setWriteRunner(std::move(runWrite));
    // The sheet spans the window up to 720 px, less its 20 px margins.
    const int width = (context ? std::min(context->window()->width(), 720) : 480) - 40;
    // The sheet holds the scroll area, which owns the form. A 1000 px wide window gives 720 - 40 =
    // 680 px, a 600 px one 560 px, and no context 480 - 40 = 440 px.
    QPointer<BottomSheet> sheet = new BottomSheet(context, new SheetScroll(form, width));
    sheet->setObjectName(QStringLiteral("analysis-edit-bottom-sheet"));
    QObject::connect(form, &AnalysisEditSheet::outcomeReported, sheet,
                     [outcome](AnalysisEditOutcome reported) { *outcome = reported; });
    QObject::connect(form, &AnalysisEditSheet::cancelRequested, sheet, &QDialog::reject);
    // The page under the sheet may be destroyed while the sheet is open; the notice is then
    // dropped.
    QPointer<QWidget> host(context);
    QObject::connect(form, &AnalysisEditSheet::savedOver, sheet, [host](const QString& text) {
        if (host)
            MessageBar::showNotice(host, text, kSavedOverNoticeMs);
    });
    // The plain pointer cannot dangle in the handler below: the sheet is also the connection's
    // receiver, so the connection ends when the sheet is destroyed.
    BottomSheet* raw = sheet.data();
    QObject::connect(form, &AnalysisEditSheet::closeIfOpen, sheet, [raw] {
        // A dialog opened over the sheet meanwhile keeps it open.
        if (raw->isVisible() && QApplication::activeModalWidget() == raw)
            raw->accept();
    });
    sheet->open();
    // finished follows accept and reject alike, so saving, deleting, cancelling and dismissing the
    // sheet all continue here.
    co_await shearwater::SignalWait(sheet.data(), &QDialog::finished, std::chrono::milliseconds(-1));
    if (sheet)
        sheet->deleteLater();
    // Read from the shared value and not from the form, which may already have been destroyed with
    // the sheet.
    co_return *outcome;
}

} // namespace kb::ui
