// Tells a waiting flow that a detached call finished, with its failure text
// (empty on success), so the flow can wait for it with a time limit while
// the call itself runs to its end.
#pragma once

#include <QObject>
#include <QString>

namespace kb::shearwater {

class TaskDoneSignal : public QObject {
    Q_OBJECT
public:
    void finish(const QString& failure)
    {
        m_finished = true;
        m_failure = failure;
        Q_EMIT finished();
    }
    [[nodiscard]] bool isFinished() const { return m_finished; }
    [[nodiscard]] const QString& failure() const { return m_failure; }

Q_SIGNALS:
    void finished();

private:
    bool m_finished = false;
    QString m_failure;
};

} // namespace kb::shearwater
