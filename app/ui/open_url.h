// open_url: a web page or mail address in the user's default handler.
#pragma once

// true when the desktop accepted it.
bool open_url(const char* url);

inline constexpr const char* corvanta_home_page = "https://corvanta.example/";
inline constexpr const char* corvanta_help_page = "https://corvanta.example/help/";
inline constexpr const char* corvanta_email = "support@corvanta.example";
inline constexpr const char* gtk_home_page = "https://www.gtk.org/";
