/*
 * Loads an XML SPID database into a four-level tree of QMaps keyed by id, from vendor down to
 * hardware, and resolves a SpidInfo's four ids to names by walking that tree. parseDatabase checks
 * the root element and each level's id and name attributes, logging a warning and returning null
 * on the first fault. load therefore only ever replaces the database with a complete tree. lookup
 * needs a successful load first; without one it returns false and sets no name.
 */
#include "XQuerySpid.h"

#include "MessageHandler.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>

#include <mutex>

// The resource lives in a static library: its registration must be pulled in
// explicitly, outside any namespace.
static void registerDevicesResources()
{
    // call_once registers the resource a single time, even when instances are built concurrently
    // from several threads.
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(devices); });
}

namespace {

const QString kLoadFailure = QStringLiteral("Fail to load SPID database : ");

struct SpidLevel
{
    const char* tag;
    const char* formatError;
};

// Vendors hold platform families, which hold product lines, which hold
// hardware entries. Each level is looked for anywhere below its parent.
constexpr SpidLevel kLevels[] = {
    {"vendor", "Invalid vendor format"},
    {"platform_family", "Invalid platform format"},
    {"product_line", "Invalid product format"},
    {"hardware", "Invalid hardware format"},
};
// Four levels; readLevel recurses only while depth + 1 is below this count, so hardware entries
// keep empty children.
constexpr int kLevelCount = int(sizeof(kLevels) / sizeof(kLevels[0]));

void warn(const QString& text)
{
    MessageHandler::instance()->logMessage(LOGLEVEL::WARNING, kLoadFailure + text);
}

bool readLevel(const QDomElement& parent, int depth, QMap<QString, SpidEntry>& into)
{
    // elementsByTagName searches all descendants, not only direct children, so a level element
    // nested deeper under its parent is still found.
    const QDomNodeList nodes = parent.elementsByTagName(QString::fromLatin1(kLevels[depth].tag));
    for (int i = 0; i < nodes.count(); ++i) {
        const QDomElement element = nodes.at(i).toElement();
        if (!element.hasAttribute(QStringLiteral("id")) || !element.hasAttribute(QStringLiteral("name"))) {
            warn(QString::fromLatin1(kLevels[depth].formatError));
            // One malformed element aborts the whole parse, and everything read so far is
            // discarded with the caller's database.
            return false;
        }
        SpidEntry entry;
        entry.id = element.attribute(QStringLiteral("id"));
        entry.name = element.attribute(QStringLiteral("name"));
        entry.comment = element.attribute(QStringLiteral("comment"));
        if (depth + 1 < kLevelCount && !readLevel(element, depth + 1, entry.children))
            return false;
        into.insert(entry.id, entry); // a later row with the same id wins
    }
    return true;
}

std::unique_ptr<XQuerySpid::Database> parseDatabase(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file returns null without a warning; only content faults are logged.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return nullptr;

    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    // On a parse error the warning carries the parser's message and its line and column.
    if (!document.setContent(&file, &message, &line, &column)) {
        warn(QStringLiteral("%1 (%2,%3)").arg(message).arg(line).arg(column));
        return nullptr;
    }
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("spid_database")) {
        warn(QStringLiteral("Invalid file format"));
        return nullptr;
    }
    auto database = std::make_unique<XQuerySpid::Database>();
    if (!readLevel(root, 0, *database))
        return nullptr;
    return database;
}

// Finds `id` among `entries`; writes the entry's name into `name` when found.
const SpidEntry* findInto(const QMap<QString, SpidEntry>& entries, const QString& id, QString& name)
{
    const auto it = entries.constFind(id);
    if (it == entries.constEnd())
        return nullptr;
    // The name is written only on a hit, so a miss leaves the caller's earlier value in place.
    name = it->name;
    return &*it;
}

} // namespace

const QString XQuerySpid::defaultDatabasePath = QStringLiteral(":database/database/spid_database.xml");

XQuerySpid::XQuerySpid()
{
    registerDevicesResources();
}

XQuerySpid::~XQuerySpid() = default;

bool XQuerySpid::load(const QString& path)
{
    auto database = parseDatabase(path);
    if (!database)
        return false;
    m_database = std::move(database);
    return true;
}

bool XQuerySpid::lookup(SpidInfo& info) const
{
    if (!m_database)
        return false;
    const SpidEntry* vendor = findInto(*m_database, info.vendor_id, info.vendor);
    if (!vendor)
        return false;
    const SpidEntry* family = findInto(vendor->children, info.platform_family_id, info.platform_family);
    if (!family)
        return false;
    const SpidEntry* line = findInto(family->children, info.product_line_id, info.product_line);
    if (!line)
        return false;
    return findInto(line->children, info.hardware_id, info.hardware) != nullptr;
}
