/*
 * Creates test certificates by running the openssl command with the given folder as its working
 * directory, so every file name stays relative to it. make() first writes a self-signed CA, then
 * signs two server certificates with it, each from a fresh key, a signing request and an extension
 * file, and finally writes a separate self-signed certificate. The steps are joined with &&, so
 * the first failure stops the sequence and its reason is left in *error. The CA step has to come
 * first because signedBy() reads ca.crt and ca.key. All certificates are valid for 2 days.
 */
#include "SimCertificates.h"

#include <QFile>
#include <QProcess>

namespace {

// A certificate takes a fraction of a second; the limit only ends a hang.
constexpr int OPENSSL_LIMIT_MS = 60000;

// *error is written on every failure path, so callers must pass a non-null pointer. Merged
// channels put openssl's stderr into the text reported when it fails.
bool openssl(const QString& folder, const QStringList& arguments, QString* error)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(OPENSSL_LIMIT_MS)) {
        *error = QStringLiteral("openssl did not start: ") + process.errorString();
        return false;
    }
    if (!process.waitForFinished(OPENSSL_LIMIT_MS)) {
        // Waits after kill() so the process has ended before QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        *error = QStringLiteral("openssl did not finish");
        return false;
    }
    // A crash and a non-zero exit code both count as failure.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2")
                     .arg(arguments.join(QLatin1Char(' ')),
                          QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QFile file(path);
    // A short write fails as well as a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        *error = QStringLiteral("cannot write ") + path;
        return false;
    }
    return true;
}

// Arguments for a new P-256 EC key written unencrypted (-nodes) to <name>.key, so it loads without
// a passphrase.
QStringList newKey(const QString& name)
{
    return {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
            QStringLiteral("-keyout"), name + QStringLiteral(".key")};
}

// Example: selfSigned("ca", ...) gives "req -x509 -newkey ec ... -keyout ca.key -out ca.crt -days
// 2 -subj <subject>" plus one -addext per extension.
QStringList selfSigned(const QString& name, const QString& subject, const QStringList& extensions)
{
    QStringList arguments{QStringLiteral("req"), QStringLiteral("-x509")};
    arguments << newKey(name);
    arguments << QStringLiteral("-out") << name + QStringLiteral(".crt") << QStringLiteral("-days")
              << QStringLiteral("2") << QStringLiteral("-subj") << subject;
    for (const QString& extension : extensions)
        arguments << QStringLiteral("-addext") << extension;
    return arguments;
}

// Makes <name>.key and <name>.csr with CN set to the host, writes <name>.ext, then has the CA sign
// the request into <name>.crt.
bool signedBy(const QString& folder, const QString& name, const QString& host,
              const QString& altNames, QString* error)
{
    QStringList request{QStringLiteral("req")};
    request << newKey(name) << QStringLiteral("-out") << name + QStringLiteral(".csr")
            << QStringLiteral("-subj") << QStringLiteral("/CN=") + host;
    const QString extensions = name + QStringLiteral(".ext");
    // Marks the certificate as no CA, limits it to server authentication, and takes its subject
    // alternative names from altNames, e.g. "DNS:other.invalid".
    const QByteArray text = "basicConstraints=CA:FALSE\n"
                            "keyUsage=digitalSignature,keyEncipherment\n"
                            "extendedKeyUsage=serverAuth\n"
                            "subjectAltName=" + altNames.toLatin1() + "\n";
    // -CAcreateserial makes the CA's serial file if it is absent, so the first signing succeeds.
    return openssl(folder, request, error)
        && writeFile(folder + QLatin1Char('/') + extensions, text, error)
        && openssl(folder,
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    name + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                    name + QStringLiteral(".crt"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-extfile"), extensions},
                   error);
}

} // namespace

bool SimCertificates::make(const QString& folder, QString* error)
{
    // The name only: a client that checks the address instead fails.
    const QString local = QStringLiteral("DNS:localhost");
    return openssl(folder,
                   selfSigned(QStringLiteral("ca"), QStringLiteral("/CN=Brannox Test CA"),
                              {QStringLiteral("basicConstraints=critical,CA:TRUE"),
                               QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}),
                   error)
        && signedBy(folder, QStringLiteral("localhost"), QStringLiteral("localhost"), local, error)
        && signedBy(folder, QStringLiteral("otherhost"), QStringLiteral("other.invalid"),
                    QStringLiteral("DNS:other.invalid"), error)
        && openssl(folder,
                   selfSigned(QStringLiteral("untrusted"), QStringLiteral("/CN=localhost"),
                              {QStringLiteral("subjectAltName=") + local}),
                   error);
}
