// Stream URLs carry the camera's password (rtsp://user:password@host/...). Whatever the suite
// shows or logs of a URL goes through VantelMaskUrl; the whole URL stays only where it is needed
// to play (the owner-only list and settings files, the media layer).
#pragma once

#include <QString>
#include <string>

// What stands for a password in a shown URL.
inline QString VantelUrlPasswordMask() { return QStringLiteral("****"); }

// Where the password of url lies: [*begin, *end), after the first ":" of the user part and up to
// the "@" that ends it (the last "@" before the authority ends, so an "@" in the password is
// covered). The authority starts after "scheme://" (at the start when there is no scheme) and
// ends at the first "/", "?" or "#"; *authorityEnd is that position. False without a password
// part (no "user:...@"); an empty password counts as one.
bool VantelFindUrlPassword(const QString& url, int* begin, int* end, int* authorityEnd);

// url with its password replaced by the mask ("rtsp://admin:****@host/..."), and the values of
// its password parameters too ("http://host/x?user=admin&password=****"); unchanged when it has
// none (no account, a user only, a local path).
QString VantelMaskUrl(const QString& url);
std::string VantelMaskUrl(const std::string& url);
// For a C string (nullptr gives an empty string).
std::string VantelMaskUrl(const char* url);
