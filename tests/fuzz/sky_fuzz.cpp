// Any bytes as GSV and GSA through the sky: no crash, no undefined
// behaviour, and never a satellite off the plot or a system over its limit.
#include "gps/sky_view.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The sky lives across inputs, a tenth of a second apart, so that the
    // parts of a group meet and the stale leave.
    static SkyView view;
    static std::int64_t now_ms = 0;
    now_ms += 100;
    char sentence[512];
    const std::size_t n = size < 511 ? size : 511;
    std::memcpy(sentence, data, n);
    sentence[n] = '\0';
    sky_view_take(view, sentence, now_ms);
    int per_system[sky_system_count] = {};
    for (const SkySatellite& s : sky_view_satellites(view, now_ms)) {
        if ((s.elevation == -1) != (s.azimuth == -1) || s.elevation < -1 || s.elevation > 90 || s.azimuth > 359 ||
            s.snr < -1 || s.snr > 99 || s.prn <= 0)
            std::abort();
        if (++per_system[static_cast<int>(s.system)] > sky_most_per_system)
            std::abort();
    }
    return 0;
}
