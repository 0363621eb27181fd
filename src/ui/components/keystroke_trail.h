// The keystrokes a number field committed on its way to a text it then
// refused. Forms pass each keystroke that reads as an allowed number on at
// once, so the "1" of "1.8" or the "10" of "1000" would stay in force beside
// the refusal, a value nobody meant. The trail remembers how to put back
// what was held before the first of those keystrokes.
#pragma once

#include <QString>

#include <functional>
#include <utility>

namespace kb::ui {

class KeystrokeTrail {
public:
    /// `text` reads as an allowed number and is about to be committed;
    /// `undo` puts back what was held before it. A text that goes on from
    /// the last committed one continues the trail and keeps its first undo.
    void committing(const QString& text, std::function<void()> undo)
    {
        if (!m_undo || !text.startsWith(m_text))
            m_undo = std::move(undo);
        m_text = text;
    }

    /// `text` was refused. When it goes on from the last committed text, the
    /// committed keystrokes were only the start of it: what was held before
    /// them is put back. Either way the trail ends.
    void refused(const QString& text)
    {
        std::function<void()> undo = std::move(m_undo);
        const bool extends = undo && text != m_text && text.startsWith(m_text);
        reset();
        if (extends)
            undo();
    }

    /// The field let go of its text, or its text was replaced from outside.
    void reset()
    {
        m_undo = nullptr;
        m_text.clear();
    }

private:
    QString m_text;
    std::function<void()> m_undo;
};

} // namespace kb::ui
