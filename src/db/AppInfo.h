#pragma once

// The name the program gives itself: window and message-box titles, and the application name
// it announces to the server.
inline constexpr const char *ApplicationTitle = "Qorvane";
// The application name of the object browser's own connection, so that the server can tell it
// from the query windows' connections.
inline constexpr const char *BrowserApplicationName = "Qorvane-对象浏览器";
