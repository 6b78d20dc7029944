// TLS errors of a download: each is logged with its fixed text and the
// toolkit's own text, and each is fatal. The peer name is verified against
// the URL's host (the request goes to its address), so a certificate that
// names the host in other letter case raises no error at all.

#include "DownloadItem.h"

#include "RepositoryLog.h"

#include <QNetworkReply>
#include <QStringList>

using RepositoryLog::log;

namespace {

const QStringList& sslErrorTexts()
{
    static const QStringList texts{
        QStringLiteral("SSL error: No error"),
        QStringLiteral("SSL error: Unable to get issuer certificate"),
        QStringLiteral("SSL error: Unable to decrypt certificate signature"),
        QStringLiteral("SSL error: Unable to decode issuer publickey"),
        QStringLiteral("SSL error: Certificate signature failed"),
        QStringLiteral("SSL error: Certificate not yet valid"),
        QStringLiteral("SSL error: Certificate expired"),
        QStringLiteral("SSL error: Invalid not before field"),
        QStringLiteral("SSL error: Invalid not after field"),
        QStringLiteral("SSL error: Self signed certificate"),
        QStringLiteral("SSL error: Self signed certificate in chain"),
        QStringLiteral("SSL error: Unable to get local issuer certificate"),
        QStringLiteral("SSL error: Unable to verify first certificate"),
        QStringLiteral("SSL error: Certificate revoked"),
        QStringLiteral("SSL error: Invalid CA certificate"),
        QStringLiteral("SSL error: Path length exceeded"),
        QStringLiteral("SSL error: Invalid purpose"),
        QStringLiteral("SSL error: Certificate untrusted"),
        QStringLiteral("SSL error: Certificate rejected"),
        QStringLiteral("SSL error: Subject issuer mismatch"),
        QStringLiteral("SSL error: Authority issuer serial number mismatch"),
        QStringLiteral("SSL error: No peer certificate"),
        QStringLiteral("SSL error: Host name mismatch"),
        QStringLiteral("SSL error: No SSL support"),
        QStringLiteral("SSL error: Certificate blacklisted"),
        QStringLiteral("SSL error: Unknown error"),
    };
    return texts;
}

// The fixed text of an error number; "Unknown error" for any number the
// table does not name.
const QString& sslErrorText(int value)
{
    const QStringList& texts = sslErrorTexts();
    const int unknown = int(texts.size()) - 1;
    return texts.at(value >= 0 && value < unknown ? value : unknown);
}

} // namespace

void DownloadItem::onSSLError(QList<QSslError> errors)
{
    if (errors.isEmpty()) {
        if (m_reply)
            m_reply->ignoreSslErrors();
        return;
    }
    for (const QSslError& error : std::as_const(errors)) {
        if (error.error() == QSslError::NoError)
            continue;
        log(ERROR, sslErrorText(int(error.error())));
        log(ERROR, error.errorString());
    }
    // Not ignored: the reply fails with the toolkit's TLS error.
}
