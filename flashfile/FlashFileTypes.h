#pragma once

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

// Kinds of flash file, named after their id texts; stored and passed as int.
struct FlashFileType
{
    enum Value : int { system = 0, ota = 1, fastboot = 2, blankphone = 3, fastboot_dnx = 4, adb = 5 };
};

// One command of a flash file. `string` may hold image variables
// ("$" + lower-case TYPE + "_file") and "$fru_value".
struct FlashCommand
{
    QString string;
    QString description;
    int timeout = 0;   // milliseconds
    int retry = 1;     // attempts
    int mandatory = 1; // 1: must succeed, 0: failure is reported and ignored

    bool operator==(const FlashCommand& other) const = default;
};

// One FRU configuration; its value replaces "$fru_value" at flash time.
// An empty name means that no configuration is selected.
struct FruConfig
{
    QString name;
    QString description;
    QString value;

    bool operator==(const FruConfig& other) const = default;
};

// Partition TYPE text to image path, in plain code-unit order of the TYPE.
typedef QMap<QString, QString> FlashFileMap;

Q_DECLARE_METATYPE(FlashCommand)
Q_DECLARE_METATYPE(FruConfig)
