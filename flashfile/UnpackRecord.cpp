#include "UnpackRecord.h"

#include "FlashFileLog.h"

#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>

namespace UnpackRecord {

namespace {

const QByteArray HALF = QByteArrayLiteral("half\n");
const QByteArray COMPLETE = QByteArrayLiteral("complete\n");
// A record is a line or two; anything longer is none of ours.
constexpr qint64 MAX_RECORD_SIZE = 4096;

QString recordPath(const QString& folder)
{
    return folder + QLatin1Char('/') + FILE_NAME;
}

bool write(const QString& folder, const QByteArray& content)
{
    QSaveFile file(recordPath(folder));
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit())
        return true;
    flashLog(ERROR, QStringLiteral("Cannot write %1: %2").arg(recordPath(folder), file.errorString()));
    return false;
}

} // namespace

QString identityOf(const QString& archive)
{
    struct stat info;
    if (::stat(QFile::encodeName(archive).constData(), &info) != 0)
        return QString();
    return QStringLiteral("%1 %2.%3 %4:%5")
        .arg(qint64(info.st_size))
        .arg(qint64(info.st_mtim.tv_sec))
        .arg(qint64(info.st_mtim.tv_nsec), 9, 10, QLatin1Char('0'))
        .arg(quint64(info.st_dev))
        .arg(quint64(info.st_ino));
}

State read(const QString& folder, const QString& identity)
{
    QFile file(recordPath(folder));
    if (!file.exists())
        return State::None;
    if (!file.open(QIODevice::ReadOnly))
        return State::Half; // a record we cannot read tells nothing sure
    const QByteArray content = file.read(MAX_RECORD_SIZE);
    if (content.startsWith(COMPLETE)) {
        const bool same = !identity.isEmpty() && content.mid(COMPLETE.size()) == identity.toUtf8() + '\n';
        return same ? State::Complete : State::Other;
    }
    return State::Half;
}

bool markHalf(const QString& folder)
{
    return write(folder, HALF);
}

bool markComplete(const QString& folder, const QString& identity)
{
    return write(folder, COMPLETE + identity.toUtf8() + '\n');
}

} // namespace UnpackRecord
