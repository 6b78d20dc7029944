#pragma once

#include <QFile>
#include <QString>

// A file written under a temporary name beside its final name
// ("<name>.part") and moved to the final name in one step once it is
// complete and checked. Under its final name a file is therefore always
// whole: a transfer cut by a kill, a crash or a power cut leaves only the
// temporary, which nothing takes for the file. Until the move, the final
// name keeps what it held before.
//
// The temporary is locked while it is written: a second writer of the same
// file (another program filling the same download folder) is refused
// instead of being mixed into the first one's bytes, and a temporary that
// nobody holds is what a run that ended without cleaning up left. The next
// writer of the same file starts it over; housekeeping may remove it.
class PartFile : public QFile
{
public:
    static const QString SUFFIX;

    static QString partNameOf(const QString& finalName);
    static bool isPartName(const QString& path);
    // The temporary at this path is left over: no writer holds it.
    static bool isLeftover(const QString& partPath);
    // Removes the temporary unless a writer holds it; true when it is gone.
    static bool removeLeftover(const QString& partPath);

    explicit PartFile(const QString& finalName = QString());
    // A temporary still open is discarded.
    ~PartFile() override;

    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // The name the file takes once complete; fileName() is the temporary's.
    // Not while the file is open.
    void setFinalName(const QString& finalName);
    QString finalName() const { return m_finalName; }

    // Opens the temporary for writing, empty (a leftover starts over).
    // Refused, with the reason in errorString(), when the final name is a
    // folder, when the temporary is a link or cannot be made, or when
    // another writer holds it. The folder must exist.
    bool openForWriting();
    // Writes out what is buffered, makes it durable, moves the temporary to
    // the final name (replacing what was there) and closes it. On failure
    // the temporary is discarded, the final name keeps what it had, and
    // errorString() says why.
    bool commit();
    // Closes and removes the temporary; the final name is not touched.
    void discard();

protected:
    // Hands what is written to the disk as it comes, so that making the
    // whole file durable at the end waits for little.
    qint64 writeData(const char* data, qint64 length) override;

private:
    bool refuse(const QString& reason);
    // All of it, or -1 with the system's reason in errorString().
    qint64 writeWhole(const char* data, qint64 length);

    QString m_finalName;
    qint64 m_writebackFrom = 0; // the bytes before were handed to the disk
    qint64 m_written = 0;
};
