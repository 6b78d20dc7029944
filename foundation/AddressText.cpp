#include "AddressText.h"

#include <QRegularExpression>

namespace AddressText {

QString withoutUserInfo(const QString& text, const QUrl& url)
{
    QString masked = text;
    if (!url.userInfo().isEmpty()) {
        // userInfo() refuses FullyDecoded (with a warning): that form is put
        // together from its parts.
        const QString password = url.password(QUrl::FullyDecoded);
        const QString decoded = url.userName(QUrl::FullyDecoded)
            + (password.isEmpty() ? QString() : QLatin1Char(':') + password);
        for (const QString& form :
             {url.userInfo(QUrl::PrettyDecoded), url.userInfo(QUrl::FullyEncoded), decoded})
            masked.replace(form + QLatin1Char('@'), QString());
    }
    // "scheme://user:password@host": everything between the scheme and the
    // last "@" of the authority (which ends at "/", "?", "#" or a blank).
    static const QRegularExpression userInfo(QStringLiteral("\\b([A-Za-z][A-Za-z0-9+.-]*://)[^\\s/?#]*@"));
    masked.replace(userInfo, QStringLiteral("\\1"));
    return masked;
}

} // namespace AddressText
