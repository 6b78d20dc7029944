#include "RepositorySsl.h"

#include "AppSettings.h"
#include "RepositoryLog.h"

#include <QFile>

using RepositoryLog::log;

namespace RepositorySsl {

QList<QSslCertificate> loadCaFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log(WARNING, QStringLiteral("Fail to open certificate file %1: %2").arg(path, file.errorString()));
        return {};
    }
    const QByteArray bytes = file.readAll();
    QList<QSslCertificate> certificates = QSslCertificate::fromData(bytes, QSsl::Pem);
    if (certificates.isEmpty())
        certificates = QSslCertificate::fromData(bytes, QSsl::Der);
    if (certificates.isEmpty())
        log(WARNING, QStringLiteral("No certificate in %1").arg(path));
    return certificates;
}

namespace {

// The system's authorities, read once: reading and parsing the few hundred
// files of the system store costs seconds on a slow machine, and every
// download manager needs them.
const QList<QSslCertificate>& systemAuthorities()
{
    static const QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    return authorities;
}

} // namespace

QSslConfiguration configuration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = systemAuthorities();
    for (const QString& path : AppSettings::artifactoryCaFiles())
        authorities += loadCaFile(path);
    configuration.setCaCertificates(authorities);
    configuration.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
    return configuration;
}

LazyConfiguration::LazyConfiguration(Builder builder) : m_builder(std::move(builder)) {}

LazyConfiguration::LazyConfiguration(const QSslConfiguration& configuration)
    : m_configuration(configuration)
{
    std::call_once(m_once, [] {}); // nothing left to build
}

const QSslConfiguration& LazyConfiguration::get()
{
    std::call_once(m_once, [this] { m_configuration = m_builder(); });
    return *m_configuration;
}

} // namespace RepositorySsl
