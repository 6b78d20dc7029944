#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

// The TLS setup of repository requests.
namespace RepositorySsl {

// The toolkit's default configuration whose authorities are the system ones
// followed by those of the files that the ArtifactoryCaFiles setting names;
// HTTP/1.1 only.
QSslConfiguration configuration();
// The certificates of one file (PEM, several allowed, or DER); an unreadable
// file or one without certificates gives none and a WARNING.
QList<QSslCertificate> loadCaFile(const QString& path);

} // namespace RepositorySsl
