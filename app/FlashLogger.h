#pragma once

#include "Singleton.h"

#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>

class FlashDevice;

// Writes one result file per finished flash when FlashLogEnabled is on; its
// name and content come from the FlashLogFileName and FlashLogContent
// templates. Each call reads the settings afresh; nothing is kept between
// results. A result file always lands inside FlashLogDirectory.
class FlashLogger : public QObject, public Singleton<FlashLogger>
{
    Q_OBJECT

public:
    FlashLogger();
    ~FlashLogger() override;

    // The default template variables (date and time of one clock reading,
    // serial placeholders, product name and version).
    static void defaultVariables(QMap<QString, QString>& variables);
    // The text trimmed and expanded with the default variables only.
    static QString expandVariables(const QString& text);

public slots:
    void logResult(QSharedPointer<FlashDevice> device, QString latest_command, int failure);
};
