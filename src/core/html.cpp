/*
 * Turns text into HTML-ready text in a single pass over its UTF-16 units, so the & of an entity
 * just written is not escaped again. Control characters other than tab and line breaks go through
 * control_text.
 */
#include "core/html.h"

namespace pdv {

// Expects a control character: 0x01 + 0x40 is 'A', 0x1B + 0x40 is '['.
QString control_text(char16_t u)
{
    // Caret notation: any font can show it.
    return QString(QLatin1Char('^')) + QLatin1Char(u == 0x7F ? '?' : char(0x40 + u));
}

QString html_escape(const QString& text)
{
    QString out;
    // Room for some growth: 80 units reserve 90.
    out.reserve(text.size() + text.size() / 8);
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        switch (u) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\'':
            out += QLatin1String("&#39;");
            break;
        case u'\t':
        case u'\n':
        case u'\r':
            out += ch;
            break;
        default:
            if (u < 0x20 || u == 0x7F)
                out += control_text(u);
            else
                out += ch;
        }
    }
    return out;
}

} // namespace pdv
