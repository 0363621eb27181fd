/*
 * Asks for an email and a password in a popup and signs in or up with them through AuthService.
 * Both buttons end in run(), a coroutine that checks the fields, locks the form, waits for the
 * answer and then closes the sheet or unlocks it again. The state lives in m_busy and m_error, and
 * refresh() carries both to the widgets. The popup can be closed and deleted while a request is
 * under way, so run() touches the sheet after the wait only once a guarded pointer has shown that
 * it still exists.
 */
#include "ui/settings/auth_sheet.h"

#include <QHBoxLayout>

#include <algorithm>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <variant>

#include "sync/cloud/auth_service.h"
#include "ui/components/component_style.h"
#include "ui/settings/progress_button.h"
#include "ui/shell/message_bar.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {
namespace {

// Writes the colour as #AARRGGBB, so a translucent colour keeps its alpha in the style sheet:
// opaque red becomes #ffff0000.
QString css(const QColor& colour) { return colour.name(QColor::HexArgb); }

/// The application's style, with "•" as the password character.
class BulletPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter)
            return 0x2022;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

AuthSheet::AuthSheet(cloud::AuthService& auth, QWidget* host)
    : QDialog(host ? host->window() : nullptr)
    , m_auth(auth)
    , m_host(host)
{
    setObjectName(QStringLiteral("sync-auth-sheet"));
    // A popup closes when the diver clicks anywhere outside it.
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground);
    setMaximumWidth(kMaxWidth);
    const ThemePalette palette = PaletteContext::palette(host);
    // The selector is the object name set above, so the border and rounding stay on the sheet and
    // do not spread to its child widgets. Changing one name without the other loses the frame.
    setStyleSheet(QStringLiteral("#sync-auth-sheet { background-color: %1; border: 1px solid %2; border-radius: 12px; }")
                      .arg(css(toQColor(palette.surfaceRaised)), css(toQColor(palette.border))));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Cloud sync sign-in"), this);
    title->setObjectName(QStringLiteral("sync-auth-title"));
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 18px; font-weight: 600;")
                             .arg(css(toQColor(palette.textPrimary))));
    column->addWidget(title);

    auto label = [this](const QString& text, QWidget* buddy) {
        auto* created = new QLabel(text, this);
        created->setProperty("kbRole", QStringLiteral("inputLabel"));
        created->setBuddy(buddy);
        return created;
    };
    m_email = new QLineEdit(this);
    m_email->setObjectName(QStringLiteral("sync-auth-email"));
    m_email->setAccessibleName(QStringLiteral("Email"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    column->addWidget(label(QStringLiteral("Email"), m_email));
    column->addWidget(m_email);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("sync-auth-password"));
    m_password->setAccessibleName(QStringLiteral("Password"));
    // U+2022, the same bullet on every platform style. The field asks its
    // style for the character whenever its echo mode or style changes.
    auto* bullets = new BulletPasswordStyle;
    // setStyle() does not take ownership of a style, so the field is made its parent and deletes
    // it.
    bullets->setParent(m_password);
    m_password->setStyle(bullets);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    column->addWidget(label(QStringLiteral("Password"), m_password));
    column->addWidget(m_password);
    // "Next" on the e-mail moves on to the password; "done" on the password
    // does nothing more.
    connect(m_email, &QLineEdit::returnPressed, m_password, [this] { m_password->setFocus(); });

    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("sync-auth-error"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(css(toQColor(kStatusDanger))));
    // Its room is kept while nothing is wrong: a refusal that appears never
    // moves the buttons away from the pointer about to press them again.
    keepRoomForLines(m_errorLabel, 2);
    column->addWidget(m_errorLabel);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    m_signUp = new QPushButton(QStringLiteral("Create account"), this);
    m_signUp->setObjectName(QStringLiteral("sync-auth-sign-up"));
    m_signUp->setProperty("kbVariant", QStringLiteral("outlined"));
    // Push buttons in a QDialog are auto-default, so Enter in a field could click one. With this
    // off on both buttons, Enter in the email field only moves the focus.
    m_signUp->setAutoDefault(false);
    // The returned task is dropped: a QCoro task starts at once and runs to its end without an
    // owner.
    connect(m_signUp, &QPushButton::clicked, this, [this] { run(Action::signUp); });
    m_signIn = new ProgressButton(QStringLiteral("Sign in"), std::nullopt, ProgressButton::SpinnerAt::label, this);
    m_signIn->setObjectName(QStringLiteral("sync-auth-sign-in"));
    m_signIn->setContentColour(&ThemePalette::onAccent);
    m_signIn->setAutoDefault(false);
    connect(m_signIn, &QPushButton::clicked, this, [this] { run(Action::signIn); });
    actions->addWidget(m_signUp, 1);
    actions->addWidget(m_signIn, 1);
    column->addSpacing(4);
    column->addLayout(actions);
    refresh();
}

AuthSheet* AuthSheet::showOver(cloud::AuthService& auth, QWidget* host)
{
    auto* sheet = new AuthSheet(auth, host);
    // A success and a dismissal both emit finished. The deletion waits for the event loop, so
    // run() can still finish its own work after accept().
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->show();
    return sheet;
}

void AuthSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs after the base handler, so that this size and position are the last ones set.
    place();
    // The e-mail field takes the focus once the sheet is on screen.
    QTimer::singleShot(0, m_email, [email = QPointer<QLineEdit>(m_email)] {
        if (email)
            email->setFocus(Qt::PopupFocusReason);
    });
}

void AuthSheet::place()
{
    QWidget* anchor = m_host ? m_host->window() : nullptr;
    const int available = anchor ? anchor->width() - 32 : kMaxWidth;
    // A window 360 wide gives 328; one 1000 wide gives 968, cut to 420; one 300 wide gives 268,
    // raised to 280. Without a host window the sheet takes the full 420 and is not moved.
    resize(std::clamp(available, 280, kMaxWidth), sizeHint().height());
    if (anchor) {
        const QPoint centre = anchor->mapToGlobal(anchor->rect().center());
        move(centre - QPoint(width() / 2, height() / 2));
    }
}

void AuthSheet::refresh()
{
    m_email->setEnabled(!m_busy);
    m_password->setEnabled(!m_busy);
    m_signUp->setEnabled(!m_busy);
    m_signIn->setEnabled(!m_busy);
    m_signIn->setBusy(m_busy);
    showInKeptRoom(m_errorLabel, m_error.value_or(QString()));
}

QCoro::Task<> AuthSheet::run(Action action)
{
    // Only the email is trimmed. Spaces count in a password, so one made of spaces alone passes
    // the check below.
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    if (email.isEmpty() || password.isEmpty()) {
        m_error = QStringLiteral("Email and password are both required");
        refresh();
        co_return;
    }
    // These guarded pointers live in the coroutine frame, not in the sheet, so they stay readable
    // after the sheet is gone and turn null when their widget dies.
    QPointer<AuthSheet> self(this);
    QPointer<QWidget> host = m_host;
    // Set before the request starts, so that refresh() disables both buttons and a second click
    // cannot begin another run.
    m_busy = true;
    m_error.reset();
    refresh();
    // The lambda is called on the spot, just to choose between the two requests. The email and
    // password it passes stay alive in the coroutine frame across the wait.
    auto request = [&] {
        if (action == Action::signIn)
            return m_auth.signIn(email, password);
        return m_auth.signUp(email, password);
    }();
    // The sheet may be deleted during this wait. Afterwards self has to be tested before
    // isVisible(), which would otherwise be called on a destroyed object.
    const cloud::AuthResult result = co_await std::move(request);
    // Closed meanwhile: the answer has nowhere to go.
    if (!self || !isVisible())
        co_return;
    m_busy = false;
    if (const auto* success = std::get_if<cloud::AuthSuccess>(&result)) {
        const QString who = success->user.email.value_or(success->user.id);
        accept();
        if (host)
            MessageBar::show(host, QStringLiteral("Signed in as ") + who);
        co_return;
    }
    // Neither a success nor a failure: the sheet stays open, its fields usable again and its error
    // line empty.
    if (std::holds_alternative<cloud::AuthEmailConfirmationRequired>(result)) {
        if (host)
            MessageBar::show(host, QStringLiteral("Check your inbox to confirm your email"), 4000);
    } else {
        // std::get throws std::bad_variant_access on a mismatch, so a further alternative in
        // AuthResult needs its own branch above.
        m_error = std::get<cloud::AuthFailure>(result).message;
    }
    refresh();
}

} // namespace kb::ui
