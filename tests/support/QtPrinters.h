/*
 * Overloads that GoogleTest picks up to print Qt strings, lists and byte arrays as quoted text.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

// Readable Qt values in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '{';
    for (int i = 0; i < l.size(); ++i)
        *os << (i ? ", \"" : "\"") << l[i].toStdString() << '"';
    *os << '}';
}
inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    // Long data is shortened: 5000 bytes print as their count and the first 60 bytes.
    if (b.size() > 200)
        *os << b.size() << " bytes beginning \"" << b.left(60).toStdString() << '"';
    else
        *os << '"' << b.toStdString() << '"';
}
