// gps_fix: whole-record operations done field by field.
#include "core/gps_fix.h"

// Each field is loaded on its own, so no value in the copy is torn. A writer working between two
// loads can still leave the copy with some fields from the old record and some from the new.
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
    copy.date_second_of_day = gps_fix_field_load(fix.date_second_of_day);
    copy.date_rollover = gps_fix_field_load(fix.date_rollover);
    copy.date_from_zda = gps_fix_field_load(fix.date_from_zda);
    copy.fix_from = gps_fix_field_load(fix.fix_from);
    copy.rmc_void = gps_fix_field_load(fix.rmc_void);
    return copy;
}

// The explicit type arguments are needed because a literal 0 is an int and would not deduce the
// same T as a narrower field. A reader running meanwhile can see a record that is only partly
// zeroed.
void gps_fix_clear(GpsFix& fix)
{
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
    gps_fix_field_store<std::int32_t>(fix.date_second_of_day, 0);
    gps_fix_field_store<std::uint8_t>(fix.date_rollover, 0);
    gps_fix_field_store<std::uint8_t>(fix.date_from_zda, 0);
    gps_fix_field_store<std::uint8_t>(fix.fix_from, 0);
    gps_fix_field_store<std::uint8_t>(fix.rmc_void, 0);
}

std::optional<CivilDate> gps_fix_date(const GpsFix& fix)
{
    const CivilDate date{fix.year, fix.month, fix.day};
    if (fix.year == 0 || !civil_date_valid(date))
        return std::nullopt;
    constexpr int day_seconds = 86400;
    constexpr int newest_age = 60;
    const int now = (fix.hour * 60 + fix.minute) * 60 + fix.second;
    // The double modulo keeps the age between 0 and 86399, although C++ % can give a negative
    // result. For example, now 0 (00:00:00) after an RMC at 86399 gives (-86399 % 86400 + 86400) %
    // 86400 = 1 second.
    const int age = ((now - fix.date_second_of_day) % day_seconds + day_seconds) % day_seconds;
    if (age > newest_age)
        return std::nullopt;
    if (now >= fix.date_second_of_day)
        return date;
    // This is reached only when the age is at most a minute, so now is smaller only because
    // midnight fell between the RMC and this second. The date therefore moves one day on.
    return civil_from_days(days_from_civil(date) + 1);
}

CivilDate gps_fix_received_date(const GpsFix& fix)
{
    const CivilDate date{fix.year, fix.month, fix.day};
    // DateRollover::undone: one rollover of 1024 weeks.
    if (fix.date_rollover != 1)
        return date;
    // 1024 weeks are 7168 days. Any other date_rollover value returns the stored date unchanged.
    return civil_from_days(days_from_civil(date) - 1024 * 7);
}
