/*
 * Scales a byte count by repeated division by 1024 and labels it; 1536 becomes 1.5 and reads "1.5
 * KB".
 */
#include "util/byte_size_text.h"

#include "util/number_text.h"

namespace kb::util {

std::string byteSizeText(std::int64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int divisions = 0;
    while (value >= 1024 && divisions < 4) {
        value /= 1024;
        ++divisions;
    }
    std::string text = fixedDecimals(value, 1);
    if (text.ends_with(".0"))
        text.resize(text.size() - 2);
    // At least 1024 bytes reach this point, so divisions is 1 to 4 and the index stays within
    // units.
    return text + ' ' + units[divisions - 1];
}

} // namespace kb::util
