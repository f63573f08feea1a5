#include "VantelCore/urlmask.h"

#include <QByteArray>

bool VantelFindUrlPassword(const QString& url, int* begin, int* end, int* authorityEnd) {
    const int scheme = url.indexOf(QLatin1String("://"));
    const int start = scheme < 0 ? 0 : scheme + 3;
    int stop = url.size();
    for (const QChar c : {QChar('/'), QChar('?'), QChar('#')}) {
        const int at = url.indexOf(c, start);
        if (at >= 0 && at < stop) stop = at;
    }
    if (stop <= start) return false;
    const int at = url.lastIndexOf(QChar('@'), stop - 1);
    if (at < start) return false;
    const int colon = url.indexOf(QChar(':'), start);
    if (colon < 0 || colon > at) return false;
    if (begin) *begin = colon + 1;
    if (end) *end = at;
    if (authorityEnd) *authorityEnd = stop;
    return true;
}

namespace {

// The names under which a URL's parameters carry a password ("...?user=admin&password=...").
bool isSecretName(const QStringRef& name) {
    for (const char* secret : {"password", "passwd", "pass", "pwd", "psw", "pw", "secret", "token"})
        if (name.compare(QLatin1String(secret), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Masks the values of the password parameters after the authority (in the query, or in a path
// written as parameters: "/user=admin&password=..."): a parameter starts after "?", "&", ";" or
// "/" and its value ends at the next "&" or "#".
QString maskParameters(QString url, int from) {
    for (int i = from; i < url.size(); ++i) {
        const QChar c = url.at(i);
        if (c != '?' && c != '&' && c != ';' && c != '/') continue;
        const int eq = url.indexOf(QChar('='), i + 1);
        if (eq < 0) break;
        bool plain = true;  // the name holds no delimiter of its own
        for (int k = i + 1; k < eq && plain; ++k)
            plain = QStringLiteral("?&;/#").indexOf(url.at(k)) < 0;
        if (!plain || !isSecretName(url.midRef(i + 1, eq - i - 1))) continue;
        int end = eq + 1;
        while (end < url.size() && url.at(end) != '&' && url.at(end) != '#') ++end;
        url.replace(eq + 1, end - eq - 1, VantelUrlPasswordMask());
        i = eq + VantelUrlPasswordMask().size();
    }
    return url;
}

}  // namespace

QString VantelMaskUrl(const QString& url) {
    int begin = 0, end = 0;
    QString masked = url;
    if (VantelFindUrlPassword(url, &begin, &end, nullptr))
        masked = url.left(begin) + VantelUrlPasswordMask() + url.mid(end);
    // Parameters are looked for in URLs only (a local file's name is shown as it is).
    const int scheme = masked.indexOf(QLatin1String("://"));
    if (scheme <= 0) return masked;
    int authorityEnd = masked.size();
    for (const QChar c : {QChar('/'), QChar('?'), QChar('#')}) {
        const int at = masked.indexOf(c, scheme + 3);
        if (at >= 0 && at < authorityEnd) authorityEnd = at;
    }
    return maskParameters(masked, authorityEnd);
}

std::string VantelMaskUrl(const std::string& url) {
    return VantelMaskUrl(QString::fromUtf8(url.data(), static_cast<int>(url.size()))).toUtf8().toStdString();
}

std::string VantelMaskUrl(const char* url) {
    return url ? VantelMaskUrl(std::string(url)) : std::string();
}
