// The four tabs of a dive's detail screen, in their order.
#pragma once

namespace kb::ui {

enum class DetailTab { details = 0, information = 1, media = 2, equipment = 3 };
inline constexpr int kDetailTabCount = 4;

} // namespace kb::ui
