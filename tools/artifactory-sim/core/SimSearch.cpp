// The property search of the fake server (api/search/prop), with the edge
// answers of the real one.

#include "SimHttp.h"
#include "SimRepository.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// The query name that limits the search to repository keys; it is never treated as a property
// term.
const QString REPOS = QStringLiteral("repos");

// A name with "*" or "?" is matched as a pattern against every property name; any other name is
// compared exactly.
bool hasWildcard(const QString& text)
{
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?'));
}

bool onlyWildcards(const QString& text)
{
    static const QRegularExpression wildcards(QStringLiteral("^[*?]+$"));
    return wildcards.match(text).hasMatch();
}

// "*" any text (also "/"), "?" one character, all else literal.
QRegularExpression wildcardPattern(const QString& text)
{
    // Each character is escaped on its own so regex syntax in names and values stays literal:
    // "a*b?" matches "a", any text, "b", then one character.
    QString pattern;
    for (const QChar c : text) {
        if (c == QLatin1Char('*'))
            pattern += QStringLiteral(".*");
        else if (c == QLatin1Char('?'))
            pattern += QLatin1Char('.');
        else
            pattern += QRegularExpression::escape(QString(c));
    }
    // Anchored, so the whole value must match, and "*" spans line breaks too.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                              QRegularExpression::DotMatchesEverythingOption);
}

// The query as the servlet container splits it: "&"-separated, empty
// segments and segments without a name ("=x") dropped, "+" a blank,
// percent-decoded.
QList<QPair<QString, QString>> termsOf(const QByteArray& target)
{
    // Example: "?a=1&&=x&b+c=%2A" gives ("a","1") and ("b c","*"); a name with no "=" gets an
    // empty value, which matches any value.
    QList<QPair<QString, QString>> terms;
    const int mark = target.indexOf('?');
    if (mark < 0)
        return terms;
    const auto decode = [](QByteArray text) {
        return QUrl::fromPercentEncoding(text.replace('+', ' '));
    };
    for (const QByteArray& segment : target.mid(mark + 1).split('&')) {
        if (segment.isEmpty())
            continue;
        const int equal = segment.indexOf('=');
        const QString name = decode(equal < 0 ? segment : segment.left(equal));
        if (!name.isEmpty())
            terms << qMakePair(name, decode(equal < 0 ? QByteArray() : segment.mid(equal + 1)));
    }
    return terms;
}

// A wanted value: one value, a comma-separated choice, "*" and "?"
// wildcards; empty: any value (the property is there).
bool valueMatches(const QString& wanted, const QStringList& values)
{
    // An empty value only demands the property; otherwise the choices are alternatives, so "1,2*"
    // matches a value "1" or any value starting with "2".
    if (wanted.isEmpty())
        return true;
    for (const QString& choice : wanted.split(QLatin1Char(','))) {
        const QRegularExpression pattern = wildcardPattern(choice);
        for (const QString& value : values) {
            if (pattern.match(value).hasMatch())
                return true;
        }
    }
    return false;
}

} // namespace

std::optional<SimResponse>
SimRepository::searchTermsRefused(const QList<QPair<QString, QString>>& terms) const
{
    // No terms at all is 404, a wildcard-only name is 400, and a query of only repos terms counts
    // as empty and is 400 in plain text.
    if (terms.isEmpty())
        return SimHttp::errorResponse(404, QStringLiteral("No results found."));
    bool anyTerm = false;
    for (const auto& term : terms) {
        if (term.first == REPOS)
            continue;
        if (onlyWildcards(term.first))
            return SimHttp::errorResponse(400, QStringLiteral("The property name cannot be made of "
                                                              "wildcards only"));
        anyTerm = true;
    }
    if (!anyTerm)
        return SimHttp::plainText(400, "The search term cannot be empty");
    return std::nullopt;
}

// Keys from every repos term, comma lists split; a virtual key expands to its members and an
// unknown key stays as given, matching no item. An empty result means every repository.
QStringList SimRepository::searchedKeys(const QList<QPair<QString, QString>>& terms) const
{
    QStringList keys;
    for (const auto& term : terms) {
        if (term.first != REPOS)
            continue;
        for (const QString& key : term.second.split(QLatin1Char(','), Qt::SkipEmptyParts))
            keys << (m_virtuals.contains(key) ? m_virtuals.value(key) : QStringList{key});
    }
    return keys;
}

bool SimRepository::itemMatches(const Item& item,
                                const QList<QPair<QString, QString>>& terms) const
{
    // Every non-repos term must hold; repeating a name adds a condition rather than widening one.
    for (const auto& term : terms) {
        if (term.first == REPOS)
            continue;
        QStringList values;
        bool present = false;
        // A wildcard name pools the values of every property it matches before the value test.
        for (const QString& name : item.properties.uniqueKeys()) {
            const bool named = hasWildcard(term.first) ? wildcardPattern(term.first).match(name).hasMatch()
                                                       : name == term.first;
            if (named) {
                present = true;
                values << item.properties.values(name);
            }
        }
        if (!present || !valueMatches(term.second, values))
            return false;
    }
    return true;
}

SimResponse SimRepository::propertySearch(const SimRequest& request, const QString& user) const
{
    // Terms are checked before any item is read; items are then walked in key order, so results
    // come sorted by path.
    const QList<QPair<QString, QString>> terms = termsOf(request.target);
    if (const auto refused = searchTermsRefused(terms))
        return *refused;
    // The server tests the header by substring.
    const QByteArray detail = request.header("X-Result-Detail");
    // One header value containing both words sets both flags.
    const bool withInfo = detail.contains("info");
    const bool withProperties = detail.contains("properties");
    const QStringList keys = searchedKeys(terms);
    QJsonArray results;
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        const QString key = it.key().section(QLatin1Char('/'), 0, 0);
        // Items the user may not read are left out without a word.
        if (it->properties.isEmpty() || (!keys.isEmpty() && !keys.contains(key))
            || !mayRead(user, it.key()) || !itemMatches(*it, terms))
            continue;
        // Entries are built from the local path, so items are reported under their local key even
        // when the search named a virtual one.
        const QString rest = it.key().section(QLatin1Char('/'), 1);
        const Found found{it.key(), key, QLatin1Char('/') + rest, it->folder};
        // With info the entry carries the storage information under default behaviour; its uri is
        // set to the local storage address either way.
        QJsonObject entry = withInfo ? itemInfo(found, SimBehavior{}) : QJsonObject{};
        entry.insert(QStringLiteral("uri"), storageUri(it.key()));
        if (withProperties) {
            QJsonObject properties;
            for (const QString& name : it->properties.uniqueKeys()) {
                QJsonArray values;
                for (const QString& value : it->properties.values(name))
                    values.prepend(value); // in the order they were set
                properties.insert(name, values);
            }
            entry.insert(QStringLiteral("properties"), properties);
        }
        results.append(entry);
    }
    SimResponse response;
    response.addHeader("Content-Type",
                       "application/vnd.org.jfrog.artifactory.search.MetadataSearchResult+json");
    response.body = QJsonDocument(QJsonObject{{QStringLiteral("results"), results}}).toJson();
    return response;
}
