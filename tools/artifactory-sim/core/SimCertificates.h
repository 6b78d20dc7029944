#pragma once

#include <QString>
#include <QStringList>

// Test certificates made with the openssl command in a folder:
//   ca.crt / ca.key               a certificate authority ("Brannox Test CA")
//   localhost.crt / localhost.key  signed by it, for the name localhost only
//   otherhost.crt / otherhost.key  signed by it, for other.invalid only
//   untrusted.crt / untrusted.key  self-signed, for localhost
class SimCertificates
{
public:
    // Makes the files; false with the reason in *error.
    static bool make(const QString& folder, QString* error);

    explicit SimCertificates(const QString& folder) : m_folder(folder) {}
    QString caCertificate() const { return path(QStringLiteral("ca.crt")); }
    QString certificate(const QString& name) const { return path(name + QStringLiteral(".crt")); }
    QString key(const QString& name) const { return path(name + QStringLiteral(".key")); }

private:
    QString path(const QString& name) const { return m_folder + QLatin1Char('/') + name; }
    QString m_folder;
};
