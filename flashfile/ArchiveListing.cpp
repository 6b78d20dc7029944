/*
 * Turns the output of a 7z technical listing into a list of entries and answers the checks made
 * before an unpack. Those checks find paths that leave the unpack folder, encrypted entries, file
 * names that collide once folders are flattened, and the total unpacked size, which saturates at
 * the qint64 maximum. parse fills the list once, and each query walks it in listing order.
 */
#include "ArchiveListing.h"

#include <QHash>
#include <QRegularExpression>

#include <limits>

namespace {

const QString PATH_PREFIX = QStringLiteral("Path = ");
const QString FOLDER_PREFIX = QStringLiteral("Folder = ");
const QString ATTRIBUTES_PREFIX = QStringLiteral("Attributes = ");
const QString SIZE_PREFIX = QStringLiteral("Size = ");
const QString ENCRYPTED_LINE = QStringLiteral("Encrypted = +");

bool isFolderAttributes(const QString& attributes)
{
    // Windows attributes start with 'D' for a folder; the Unix part is an
    // "ls -l" mode whose first letter is 'd'.
    if (attributes.startsWith(QLatin1Char('D')))
        return true;
    // A Unix mode such as "drwxr-xr-x", at the start or after whitespace, marks a folder;
    // "-rw-r--r--" does not.
    static const QRegularExpression unixFolder(QStringLiteral("(^|\\s)d[rwxsStT-]{9}"));
    return unixFolder.match(attributes).hasMatch();
}

QString baseName(const QString& entryPath)
{
    // Either separator counts, so "a\b/c.img" and "a/b\c.img" both give "c.img". With no
    // separator, lastIndexOf gives -1 and mid(0) returns the whole path.
    const qsizetype slash = qMax(entryPath.lastIndexOf(QLatin1Char('/')), entryPath.lastIndexOf(QLatin1Char('\\')));
    return entryPath.mid(slash + 1);
}

} // namespace

ArchiveListing ArchiveListing::parse(const QByteArray& output)
{
    ArchiveListing listing;
    const QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'));
    bool inEntries = false;
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!inEntries) {
            // Every line up to and including the first "----------" line is skipped, so the
            // archive's own header block never becomes an entry.
            inEntries = line == QLatin1String("----------");
            continue;
        }
        if (line.startsWith(PATH_PREFIX))
            listing.m_entries.append(Entry{line.mid(PATH_PREFIX.size()), false});
        else if (listing.m_entries.isEmpty())
            continue;
        else if (line.startsWith(FOLDER_PREFIX) && line.mid(FOLDER_PREFIX.size()) == QLatin1String("+"))
            listing.m_entries.last().folder = true;
        else if (line.startsWith(ATTRIBUTES_PREFIX) && isFolderAttributes(line.mid(ATTRIBUTES_PREFIX.size())))
            listing.m_entries.last().folder = true;
        else if (line == ENCRYPTED_LINE)
            listing.m_entries.last().encrypted = true;
        else if (line.startsWith(SIZE_PREFIX))
            listing.m_entries.last().size = parseSize(line.mid(SIZE_PREFIX.size()));
    }
    return listing;
}

qint64 ArchiveListing::parseSize(const QString& value)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(value).hasMatch())
        return 0;
    bool ok = false;
    const qint64 size = value.toLongLong(&ok);
    // Digits that toLongLong cannot hold, such as a 20-digit value, give the maximum, so the
    // free-space check still refuses the archive.
    return ok ? size : std::numeric_limits<qint64>::max();
}

qint64 ArchiveListing::unpackedSize() const
{
    qint64 total = 0;
    for (const Entry& entry : m_entries) {
        if (entry.folder)
            continue;
        // The test runs before the addition so the sum cannot overflow: with a total of max-10 and
        // an entry of 20, the result is the maximum.
        if (entry.size > std::numeric_limits<qint64>::max() - total)
            return std::numeric_limits<qint64>::max();
        total += entry.size;
    }
    return total;
}

bool ArchiveListing::escapes(const QString& entryPath)
{
    if (entryPath.startsWith(QLatin1Char('/')) || entryPath.startsWith(QLatin1Char('\\')))
        return true;
    // "C:foo" and "C:\x" both count as absolute because of the colon in second place.
    if (entryPath.size() >= 2 && entryPath.at(1) == QLatin1Char(':'))
        return true; // drive letter
    if (entryPath.contains(QChar(0)))
        return true;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // ".." must be a whole component to count: "a/../b" and "a\..\b" escape, while "a..b" and
    // "..x" do not.
    const QStringList parts = entryPath.split(separators);
    return parts.contains(QStringLiteral(".."));
}

QString ArchiveListing::escapingEntry() const
{
    for (const Entry& entry : m_entries) {
        if (escapes(entry.path))
            return entry.path;
    }
    return QString();
}

QString ArchiveListing::encryptedEntry() const
{
    for (const Entry& entry : m_entries) {
        if (entry.encrypted)
            return entry.path;
    }
    return QString();
}

QStringList ArchiveListing::duplicateNames() const
{
    QHash<QString, int> counts;
    QStringList duplicates;
    for (const Entry& entry : m_entries) {
        if (entry.folder)
            continue;
        const QString name = baseName(entry.path);
        // A name is reported once, at its second occurrence: "a/x.img", "b/x.img" and "c/x.img"
        // give just "x.img".
        if (++counts[name] == 2)
            duplicates.append(name);
    }
    return duplicates;
}
