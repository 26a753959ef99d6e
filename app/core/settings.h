// settings: the program's key="value" settings file, read and written one key at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr int SETTINGS_FOUND = 1;
inline constexpr int SETTINGS_DEFAULTED = 0;
inline constexpr int SETTINGS_ERROR = -1;

inline constexpr const char* settings_default_file_name = "./corvanta.ini";

// The file of settings_read and the typed operations; "./corvanta.ini"
// unless start-up picks another place for it. Forgets a state file.
void settings_set_file_name(std::string file_name);

// Where what the program learns while running is kept when the settings
// file is not its to change: reads look there first, writes go there.
void settings_set_state_file(std::string file_name);

// The file written to: the state file when there is one. What else the
// program keeps (its history) stands beside it.
std::string settings_file_name();

// Reads key into value. A default longer than capacity - 1 bytes is cut to
// that length; a found value is always returned whole. default_text may be
// null. Returns SETTINGS_FOUND, SETTINGS_DEFAULTED or SETTINGS_ERROR.
int settings_read(std::string_view key, std::string& value, std::size_t capacity,
                  const char* default_text);

// Replaces the first line of key, or appends one. 1 on success, -1 on
// failure, which is traced ("settings: ...") once until another differs.
int settings_write(const std::string& file_name, std::string_view key, std::string_view value);

// The flag, number or double is set unless the result is SETTINGS_ERROR.
int settings_get_bool(std::string_view key, bool& value, bool default_value);
int settings_get_int(std::string_view key, int& value, int default_value);
int settings_get_double(std::string_view key, double& value, double default_value);

int settings_set_bool(std::string_view key, bool value);
int settings_set_int(std::string_view key, int value);
int settings_set_double(std::string_view key, double value);
