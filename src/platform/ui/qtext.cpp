/*
 * Converts the program's byte strings to QString, adapting line breaks or title placeholders where
 * needed.
 */
#include "platform/ui/qtext.h"

#include <QString>

#include <string>

namespace platform {

QString toQString(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString titleText(std::string_view s)
{
    QString t = toQString(s);
    t.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    return t;
}

QString displayText(std::string_view text)
{
    std::string t(text);
    std::string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        out += t[i];
        // Skips the CR of an LF CR pair: "a\n\rb" becomes "a\nb", while CR LF stays as it is.
        if (t[i] == '\n' && i + 1 < t.size() && t[i + 1] == '\r') ++i;
    }
    return toQString(out);
}

}  // namespace platform
