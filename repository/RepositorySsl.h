#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

// The TLS setup of repository requests.
namespace RepositorySsl {

// The toolkit's default configuration whose authorities are the system ones
// followed by those of the files that the ArtifactoryCaFiles setting names;
// HTTP/1.1 only.
QSslConfiguration configuration();
// The certificates of one file (PEM, several allowed, or DER); an unreadable
// file or one without certificates gives none and a WARNING.
QList<QSslCertificate> loadCaFile(const QString& path);

// A TLS configuration built by the first request that needs it. Building one
// reads and parses the system's certificate store (a few hundred files, about
// a tenth of a second of CPU), which a run that never reaches an https server
// must not pay at start. The first callers may come from several download
// threads at once: one builds, the others wait for it; later calls only read.
class LazyConfiguration
{
public:
    using Builder = std::function<QSslConfiguration()>;

    explicit LazyConfiguration(Builder builder);
    // Already built (a configuration given as it is).
    explicit LazyConfiguration(const QSslConfiguration& configuration);
    LazyConfiguration(const LazyConfiguration&) = delete;
    LazyConfiguration& operator=(const LazyConfiguration&) = delete;

    // The configuration, built on the first call.
    const QSslConfiguration& get();

private:
    Builder m_builder;
    std::once_flag m_once;
    // Empty until built: even a default configuration loads the TLS library.
    std::optional<QSslConfiguration> m_configuration;
};

} // namespace RepositorySsl
