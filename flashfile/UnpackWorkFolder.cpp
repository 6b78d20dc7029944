#include "UnpackWorkFolder.h"

#include "FileManager.h"
#include "FlashFileLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <stdlib.h>

namespace {

const QString NAME_SUFFIX = QStringLiteral(".unpack-");

// Tries to get a folder of our own: another run's clean-up may take a new
// folder for a leftover in the moment between its making and its lock.
constexpr int MAKE_ATTEMPTS = 8;

} // namespace

UnpackWorkFolder::UnpackWorkFolder(const QString& parent, const QString& targetName)
{
    for (int attempt = 0; attempt < MAKE_ATTEMPTS; ++attempt) {
        QByteArray pattern =
            QFile::encodeName(parent + QStringLiteral("/.") + targetName + NAME_SUFFIX + QStringLiteral("XXXXXX"));
        if (!::mkdtemp(pattern.data()))
            return;
        const QString made = QFile::decodeName(pattern);
        auto lock = std::make_unique<FolderLock>(made, FolderLock::Mode::Try);
        if (lock->isHeld() && lock->isStillAt(made)) {
            m_path = made;
            m_lock = std::move(lock);
            return;
        }
        // Taken by a clean-up, which removes it.
    }
}

UnpackWorkFolder::~UnpackWorkFolder()
{
    if (m_lock)
        FileManager::removeDirectory(m_path, true);
}

bool UnpackWorkFolder::isName(const QString& name)
{
    // mkdtemp replaces the six X by letters and digits.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("\\..+") + QRegularExpression::escape(NAME_SUFFIX) + QStringLiteral("[A-Za-z0-9]{6}")));
    return pattern.match(name).hasMatch();
}

bool UnpackWorkFolder::removeIfUnused(const QString& path)
{
    const FolderLock lock(path, FolderLock::Mode::Try);
    if (!lock.isHeld() || !lock.isStillAt(path))
        return false;
    return FileManager::removeDirectory(path, true);
}

void UnpackWorkFolder::removeLeftovers(const QString& parent)
{
    const QStringList names = QDir(parent).entryList(QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!isName(name))
            continue;
        const QString path = parent + QLatin1Char('/') + name;
        if (removeIfUnused(path))
            flashLog(INFO, QStringLiteral("Removed %1, left by an unpack that did not end").arg(path));
    }
}
