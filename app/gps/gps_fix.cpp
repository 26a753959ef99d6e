// gps_fix: whole-record operations done field by field.
#include "gps/gps_fix.h"

// Each field is loaded on its own with relaxed order, so the copy may mix two updates, such as a
// new second with an old minute. No single field is ever torn.
GpsFix gps_fix_snapshot(const GpsFix& fix)
{
    GpsFix copy;
    copy.year = gps_fix_field_load(fix.year);
    copy.month = gps_fix_field_load(fix.month);
    copy.day = gps_fix_field_load(fix.day);
    copy.hour = gps_fix_field_load(fix.hour);
    copy.minute = gps_fix_field_load(fix.minute);
    copy.second = gps_fix_field_load(fix.second);
    copy.millisecond = gps_fix_field_load(fix.millisecond);
    copy.latitude = gps_fix_field_load(fix.latitude);
    copy.longitude = gps_fix_field_load(fix.longitude);
    copy.altitude = gps_fix_field_load(fix.altitude);
    copy.quality = gps_fix_field_load(fix.quality);
    copy.satellites = gps_fix_field_load(fix.satellites);
    return copy;
}

// A reader taking a snapshot during this may see some fields already zero and others still old.
void gps_fix_clear(GpsFix& fix)
{
    // The explicit type is needed because 0 is an int. T would otherwise be deduced as both the
    // field's type and int, which cannot both hold. The double fields match 0.0 as they are.
    gps_fix_field_store<std::int16_t>(fix.year, 0);
    gps_fix_field_store<std::uint8_t>(fix.month, 0);
    gps_fix_field_store<std::uint8_t>(fix.day, 0);
    gps_fix_field_store<std::uint8_t>(fix.hour, 0);
    gps_fix_field_store<std::uint8_t>(fix.minute, 0);
    gps_fix_field_store<std::uint8_t>(fix.second, 0);
    gps_fix_field_store<std::int16_t>(fix.millisecond, 0);
    gps_fix_field_store(fix.latitude, 0.0);
    gps_fix_field_store(fix.longitude, 0.0);
    gps_fix_field_store(fix.altitude, 0.0);
    gps_fix_field_store<std::int8_t>(fix.quality, 0);
    gps_fix_field_store<std::uint8_t>(fix.satellites, 0);
}
