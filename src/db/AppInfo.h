#pragma once

// The name the program gives itself: window and message-box titles, and the application name
// it announces to the server.
inline constexpr const char *ApplicationTitle = "Qorvane";
