#pragma once

// The version the program reports (--version, the about box).
inline constexpr const char *cNorvaneVersion = "0.0.1";
