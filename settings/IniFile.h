#pragma once

#include <QString>

#include <stdexcept>

namespace sorvane {

// A write that cannot be carried out.
class IniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A settings file in the INI layout, opened on its path for one load or one save.
// Creating the object does not touch the file; each write rewrites the file.
class IniFile {
public:
    explicit IniFile(const QString& fileName);
    ~IniFile();

    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;
    int readInteger(const QString& section, const QString& key, int defaultValue) const;
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);

    // The executable's path with its extension changed to ".ini".
    static QString settingsPathFor(const QString& executablePath);

private:
    QString fileName_;
};

} // namespace sorvane
