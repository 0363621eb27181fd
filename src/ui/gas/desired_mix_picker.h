// The row of wanted-mix chips of the analysis forms: one choice chip per
// offered mix, the current wanted mix as an extra chip when it is not
// offered, and "Other…" for any other mix. Tapping the selected chip again
// clears the wanted mix.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "data/models/desired_mix.h"

class QAbstractButton;

namespace kb::ui {

class FlowLayout;

class DesiredMixPicker : public QWidget {
    Q_OBJECT
public:
    /// Receives the new wanted mix; none means no wanted mix.
    using OnChanged = std::function<void(const std::optional<model::DesiredMix>&)>;

    /// The picker shows `selected` until its owner passes another one with
    /// setSelected(): choices only go out through `onChanged`. Compact
    /// spacing (the save card) is 6, normal spacing (the edit sheet) 8.
    DesiredMixPicker(std::vector<model::DesiredMix> options, std::optional<model::DesiredMix> selected,
                     OnChanged onChanged, bool compact, QWidget* parent = nullptr);

    void setSelected(const std::optional<model::DesiredMix>& selected);
    void setOptions(std::vector<model::DesiredMix> options);
    [[nodiscard]] const std::optional<model::DesiredMix>& selected() const { return m_selected; }
    [[nodiscard]] bool compact() const { return m_compact; }
    /// The mixes of the chips in their order (the options, then the extra one).
    [[nodiscard]] std::vector<model::DesiredMix> chipMixes() const;

    /// "desired-mix-<O2>-<He>".
    [[nodiscard]] static QString chipKey(const model::DesiredMix& mix);

private:
    void rebuild();
    void choose(const model::DesiredMix& mix);
    void pickOther();

    std::vector<model::DesiredMix> m_options;
    std::optional<model::DesiredMix> m_selected;
    OnChanged m_onChanged;
    bool m_compact;
    FlowLayout* m_flow = nullptr;
};

} // namespace kb::ui
