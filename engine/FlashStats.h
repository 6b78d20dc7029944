#pragma once

#include "Singleton.h"

#include <QDate>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTextStream>
#include <QTime>

class FlashDevice;
class QFile;

// Counts the results of finished flashes by kind and, once a statistics
// file is open, appends one line per result to it. One per process.
class FlashStats : public QObject, public Singleton<FlashStats>
{
    Q_OBJECT

public:
    enum Kind { Success, Interrupted, ModemFailure, OsFailure, IfwiFailure, AdbEnumFailure, OtherFailure };

    // How a result is counted: result 0 is a success or a stop, anything
    // else a failure whose kind comes from words of the message.
    static Kind classify(const QString& message, int result);
    static QString statusText(Kind kind);
    static QString detailText(Kind kind);
    // "yyyy.MM.dd;hh:mm:ss;device;status;detail" without the line end. A
    // field never carries ";", CR or LF, so one result stays one line.
    static QString statsLine(const QDate& date, const QTime& time, const QString& device, Kind kind);
    static QString cleanField(QString field);

    FlashStats();
    ~FlashStats() override;

    bool openStatsFile(const QString& filename);
    QString getStatsFilePath() const { return statsFilePath; }

    int getFlashedCount() const { return flashedCount; }
    int getSuccessCount() const { return successCount; }
    int getInterruptedCount() const { return interruptedCount; }
    int getFailureCount() const { return failureCount; }
    int getIfwiFailureCount() const { return ifwiFailureCount; }
    int getAdbEnumFailureCount() const { return adbEnumFailureCount; }
    int getModemFailureCount() const { return modemFailureCount; }
    int getOsFailureCount() const { return osFailureCount; }

signals:
    void phoneFlashed(int);
    void phoneFlashedSuccessfully(int);
    void phoneFlashInterrupted(int);
    void phoneFlashFailure(int);
    void phoneFlashIFWIFailure(int);
    void phoneFlashAdbEnumFailure(int);
    void phoneFlashModemFailure(int);
    void phoneFlashOsFailure(int);

public slots:
    void do_reset();
    void handleResult(QSharedPointer<FlashDevice> device, QString message, int result);
    void setSaveStatsFile(bool state, QString filename);

private:
    void count(Kind kind);
    void countFailureKind(Kind kind);
    void writeLine(const QString& device, Kind kind);
    void closeStatsFile();

    int flashedCount = 0;
    int successCount = 0;
    int interruptedCount = 0;
    int failureCount = 0;
    int ifwiFailureCount = 0;
    int adbEnumFailureCount = 0;
    int modemFailureCount = 0;
    int osFailureCount = 0;
    QFile* statsFile = nullptr;
    QString statsFilePath;
    QTextStream statsStream;
};
