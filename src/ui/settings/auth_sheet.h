// The cloud sign-in dialog of the Sync tab: e-mail and password, "Create
// account" and "Sign in". A click outside it closes it. Every failure is
// shown in the dialog, which closes only on success; a request that answers
// after the dialog was closed changes nothing.
#pragma once

#include <QDialog>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kb::cloud {
class AuthService;
}

namespace kb::ui {

class ProgressButton;

class AuthSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 420;

    enum class Action { signIn, signUp };

    /// `host` is where the message bars show (the Sync tab).
    AuthSheet(cloud::AuthService& auth, QWidget* host);

    /// Opens a sheet over `host`'s window; it deletes itself once closed.
    static AuthSheet* showOver(cloud::AuthService& auth, QWidget* host);

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] std::optional<QString> errorText() const { return m_error; }

    /// Signs in or up with the fields' e-mail (trimmed) and password (as typed).
    QCoro::Task<> run(Action action);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void place();

    cloud::AuthService& m_auth;
    QPointer<QWidget> m_host;
    bool m_busy = false;
    std::optional<QString> m_error;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_signUp = nullptr;
    ProgressButton* m_signIn = nullptr;
};

} // namespace kb::ui
