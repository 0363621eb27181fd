// Generated Subsurface storage texts shared by the line-format and snapshot
// benchmarks: a Dive file and a Divecomputer file of one dive with a given
// number of ten-second samples, shaped like a rebreather download.
#pragma once

#include <cstdint>
#include <string>

namespace kb::bench {

inline std::string subsurfaceDiveText(int number)
{
    return "duration 120:00 min\nrating 3\nvisibility 4\ntags \"wreck\", \"deep\"\nsuit \"7mm\"\nbuddy \"Kim\"\n"
           "divesiteid 1a2b3c4d\ncylinder vol=3.0l workpressure=232.0bar description=\"3l O2\" o2=100.0%\n"
           "cylinder vol=3.0l workpressure=232.0bar description=\"3l diluent\" o2=10.0% he=50.0%\n"
           "weightsystem weight=4.0kg description=\"integrated\"\n"
           "notes \"Dive " +
        std::to_string(number) + " along the \\\"north\\\" wall.\nSlack water, good viz.\"\n";
}

inline std::string subsurfaceDivecomputerText(std::uint32_t serial, int samples)
{
    std::string text = "model \"Petrel 3\"\ndeviceid 7c5e0a12\ndiveid 0000002a\n";
    text += "keyvalue \"Serial\" \"" + std::to_string(serial) + "\"\nkeyvalue \"FW Version\" \"91\"\n";
    text += "dctype CCR\nevent 0:00 type=25 flags=1 name=\"gaschange\" cylinder=1\n";
    for (int i = 0; i < samples; ++i) {
        const int seconds = (i + 1) * 10;
        std::string time =
            std::to_string(seconds / 60) + ':' + (seconds % 60 < 10 ? "0" : "") + std::to_string(seconds % 60);
        text.append(time.size() < 6 ? 6 - time.size() : 0, ' ');
        text += time;
        const int depth = 100 + (i * 7) % 600; // decimetres
        text += ' ' + std::to_string(depth / 10) + '.' + std::to_string(depth % 10) + 'm';
        if (i % 6 == 0)
            text += " 12.0C";
        text += " ndl=" + std::to_string(99 - i % 90) + ":00 po2=1.30bar";
        text += '\n';
    }
    return text;
}

} // namespace kb::bench
