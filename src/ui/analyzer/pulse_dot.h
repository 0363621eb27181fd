// The beating dot of the log-on-OK strip: a 10 px circle whose glow swells
// and settles once per live reading while logging runs, and rests without a
// glow while it is held.
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <functional>

class QVariantAnimation;

namespace kb::ui {

class PulseDot : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDiameter = 10;
    static constexpr int kPulseMs = 800;
    /// Room for the widest glow (spread 7 around the dot).
    static constexpr int kBox = kDiameter + 2 * 7;

    /// Whether the platform asks for animations to be turned off; Qt has no
    /// portable question for it, so the owner supplies the answer.
    using AnimationsDisabled = std::function<bool()>;

    explicit PulseDot(QWidget* parent = nullptr);

    /// Read on every build; none (the default) means animations are on.
    void setAnimationsDisabledProvider(AnimationsDisabled provider) { m_animationsDisabled = std::move(provider); }

    /// One build of the dot. Built active with another reading than before
    /// (and animations on), the pulse runs from the start, also when one is
    /// running; built inactive, it rests at once.
    void build(const QColor& colour, bool active, std::uint64_t readingSerial);

    [[nodiscard]] QColor color() const { return m_colour; }
    [[nodiscard]] bool active() const { return m_active; }
    /// The pulse value, 0 to 1; 1 at rest.
    [[nodiscard]] double value() const;
    /// The glow while active: 0.2·s + 0.25 and 3·s + 4 px with s = sin(π·v);
    /// 0 while inactive.
    [[nodiscard]] double glowOpacity() const;
    [[nodiscard]] double glowSpread() const;
    /// The animation, made at the first pulse; none before.
    [[nodiscard]] QVariantAnimation* animation() const { return m_pulse; }

    [[nodiscard]] QSize sizeHint() const override { return {kBox, kBox}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* pulse();

    QColor m_colour;
    bool m_active = false;
    bool m_built = false;
    std::uint64_t m_readingSerial = 0;
    QVariantAnimation* m_pulse = nullptr;
    AnimationsDisabled m_animationsDisabled;
};

} // namespace kb::ui
