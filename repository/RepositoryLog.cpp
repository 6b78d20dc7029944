#include "RepositoryLog.h"

#include <QRegularExpression>

namespace RepositoryLog {

QString withoutUserInfo(const QString& text, const QUrl& url)
{
    QString masked = text;
    if (!url.userInfo().isEmpty()) {
        for (const QUrl::ComponentFormattingOptions form :
             {QUrl::ComponentFormattingOptions(QUrl::PrettyDecoded),
              QUrl::ComponentFormattingOptions(QUrl::FullyEncoded),
              QUrl::ComponentFormattingOptions(QUrl::FullyDecoded)})
            masked.replace(url.userInfo(form) + QLatin1Char('@'), QString());
    }
    // "scheme://user:password@host": everything between the scheme and the
    // last "@" of the authority (which ends at "/", "?", "#" or a blank).
    static const QRegularExpression userInfo(QStringLiteral("\\b([A-Za-z][A-Za-z0-9+.-]*://)[^\\s/?#]*@"));
    masked.replace(userInfo, QStringLiteral("\\1"));
    return masked;
}

} // namespace RepositoryLog
